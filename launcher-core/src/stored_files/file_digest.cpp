/*
 * Streams a file through one fixed buffer into SHA-256, optionally copying each chunk to a second
 * file in the same pass, and stops one byte past a limit so a caller can tell that a file is
 * oversize. verify_file_digest opens a regular file beneath a held directory, hashes all of it,
 * and folds every open or read failure into one Io error.
 */
#include "stored_files/file_digest.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "cap_dir/cap_open.hpp"
#include "crypto/sha256.hpp"
#include "text/lower_hex.hpp"

namespace launcher_core::stored_files {
namespace {

constexpr std::size_t kDigestReadBytes = 65'536;

std::unexpected<protocol::CoreError> read_failed(const platform::IoError& error) {
  return protocol::io_failure(fmt::format("verify read failed: {}", error.message()));
}

}  // namespace

std::expected<DigestAndSize, HashedReadFailure> hash_open_file(platform::OpenFile& from, std::uint64_t limit,
                                                               platform::WritableFile* copy_to) {
  // One byte past the limit is enough to know that the file is larger.
  const std::uint64_t wanted = limit == kWholeFile ? limit : limit + 1;
  // The buffer is on the heap rather than in a stack array, so 64 KiB never sits on the stack;
  // unique_ptr frees it on every return path.
  const std::unique_ptr<char[]> buffer(new char[kDigestReadBytes]);
  crypto::Sha256 hash;
  DigestAndSize seen;
  while (seen.size < wanted) {
    // Each read asks for no more than is still wanted, so with limit 10 the reads together stop at
    // 11 bytes; with kWholeFile, wanted minus size stays huge and the buffer size decides.
    const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(kDigestReadBytes, wanted - seen.size));
    auto got = from.read(std::span<char>(buffer.get(), room));
    if (!got) {
      // A signal that arrived before any byte moved is no read failure.
      if (got.error().interrupted()) continue;
      return std::unexpected(HashedReadFailure{HashedReadFailure::Side::read, std::move(got.error())});
    }
    // A zero-byte read is end of file; the loop also ends once size reaches wanted.
    if (*got == 0) break;
    const std::string_view bytes(buffer.get(), *got);
    hash.update(bytes);
    seen.size += *got;
    if (copy_to != nullptr) {
      // A copy failure is reported as Side::write, kept apart from read failures, and no digest is
      // returned.
      if (auto written = platform::write_all(*copy_to, bytes); !written) {
        return std::unexpected(HashedReadFailure{HashedReadFailure::Side::write, std::move(written.error())});
      }
    }
  }
  seen.digest = text::lower_hex(hash.finish());
  return seen;
}

std::expected<DigestAndSize, protocol::CoreError> verify_file_digest(const cap_dir::CapDir& dir,
                                                                     std::string_view relative) {
  auto file = cap_dir::cap_open_regular_file(dir, relative, platform::FileAccess::read);
  if (!file) return read_failed(file.error());
  // With the default limit and no copy, the whole file is read.
  auto seen = hash_open_file(**file);
  if (!seen) return read_failed(seen.error().error);
  return std::move(*seen);
}

}  // namespace launcher_core::stored_files
