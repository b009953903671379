#include "stored_files/file_digest.hpp"

#include <fmt/format.h>

#include <vector>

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

std::expected<DigestAndSize, protocol::CoreError> verify_file_digest(const cap_dir::CapDir& dir,
                                                                     std::string_view relative) {
  auto file = cap_dir::cap_open_regular_file(dir, relative, platform::FileAccess::read);
  if (!file) return read_failed(file.error());
  std::vector<char> buffer(kDigestReadBytes);
  crypto::Sha256 hash;
  DigestAndSize result;
  for (;;) {
    auto got = (*file)->read(buffer);
    if (!got) {
      // A signal that arrived before any byte moved is no read failure.
      if (got.error().interrupted()) continue;
      return read_failed(got.error());
    }
    if (*got == 0) break;
    hash.update(std::string_view(buffer.data(), *got));
    result.size += *got;
  }
  result.digest = text::lower_hex(hash.finish());
  return result;
}

}  // namespace launcher_core::stored_files
