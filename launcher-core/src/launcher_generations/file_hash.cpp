/*
 * Streams an open file through SHA-256 in buffer-sized reads, adding up the byte count. A
 * zero-byte read ends the loop, and the digest is returned as lowercase hex together with the
 * total size.
 */
#include "launcher_generations/file_hash.hpp"

#include "crypto/sha256.hpp"
#include "text/lower_hex.hpp"

namespace launcher_core::launcher_generations {

platform::IoResult<FileHash> hash_open_file(platform::OpenFile& file, std::span<char> buffer) {
  crypto::Sha256 hash;
  FileHash result;
  for (;;) {
    auto got = file.read(buffer);
    if (!got) {
      // An interrupted read is retried with the same buffer, so no bytes are lost or hashed twice.
      if (got.error().interrupted()) continue;
      return std::unexpected(std::move(got.error()));
    }
    if (*got == 0) break;
    hash.update(std::string_view(buffer.data(), *got));
    result.size += *got;
  }
  result.sha256 = text::lower_hex(hash.finish());
  return result;
}

}  // namespace launcher_core::launcher_generations
