/*
 * Streams a file through SHA-256 in fixed pieces, optionally writing each piece out as it arrives,
 * and returns the byte count with the lowercase hex digest.
 */
#include "migrate/hashed_copy.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "crypto/sha256.hpp"
#include "text/lower_hex.hpp"

namespace launcher_core::migrate {
namespace {

// Only one buffer of this size is held per call, whatever the file's size.
constexpr std::size_t kPieceBytes = 65'536;

}  // namespace

std::expected<HashedBytes, CopyFailure> hashed_copy(platform::OpenFile& from, std::uint64_t limit,
                                                    platform::WritableFile* to) {
  // One byte past the limit is enough to know that the file is larger.
  const std::uint64_t wanted = limit == std::numeric_limits<std::uint64_t>::max() ? limit : limit + 1;
  std::vector<char> piece(kPieceBytes);
  crypto::Sha256 hash;
  HashedBytes seen;
  while (seen.size < wanted) {
    // Never asks for more than what remains of `wanted`. With limit 10, wanted is 11, so a 20-byte
    // file stops after exactly 11 bytes and size 11 reports it larger.
    const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), wanted - seen.size));
    auto got = from.read(std::span<char>(piece.data(), room));
    if (!got) {
      // An interrupted read is retried without counting any bytes.
      if (got.error().interrupted()) continue;
      return std::unexpected(CopyFailure{CopyFailure::Side::read, std::move(got.error())});
    }
    // A zero-byte read means end of file.
    if (*got == 0) break;
    const std::string_view bytes(piece.data(), *got);
    hash.update(bytes);
    seen.size += *got;
    // A write failure ends the copy as Side::write, and the hash of what was read is dropped.
    if (to != nullptr) {
      if (auto written = platform::write_all(*to, bytes); !written) {
        return std::unexpected(CopyFailure{CopyFailure::Side::write, std::move(written.error())});
      }
    }
  }
  seen.sha256 = text::lower_hex(hash.finish());
  return seen;
}

}  // namespace launcher_core::migrate
