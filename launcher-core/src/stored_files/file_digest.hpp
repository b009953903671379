#pragma once
#include <cstdint>
#include <expected>
#include <limits>
#include <string>
#include <string_view>

#include "cap_dir/cap_dir.hpp"
#include "protocol/core_error.hpp"

// Hashing a stored file: the one loop that reads a file through a fixed
// buffer and hashes it as it goes, optionally writing each piece to a copy
// in the same pass, so no file is ever held whole and none is read twice
// to be both copied and hashed.
namespace launcher_core::stored_files {

// What a hashed read saw.
struct DigestAndSize {
  std::uint64_t size = 0;  // bytes read
  std::string digest;      // SHA-256 of them, 64 lowercase hexadecimal characters
  friend bool operator==(const DigestAndSize&, const DigestAndSize&) = default;
};

// A read that reads to the end of the file, however long.
inline constexpr std::uint64_t kWholeFile = std::numeric_limits<std::uint64_t>::max();

// Which end of a hashed read failed.
struct HashedReadFailure {
  enum class Side : std::uint8_t { read, write } side = Side::read;
  platform::IoError error;
};

// Reads `from` from its offset to its end through one 64 KiB buffer,
// hashing every byte and writing it to `copy_to` when one is given. With a
// `limit`, at most one byte more than it is read: a `size` above the limit
// says the file is larger, and the rest stays unread. Interrupted reads are
// retried; any other failure ends the read and says which end failed.
[[nodiscard]] std::expected<DigestAndSize, HashedReadFailure> hash_open_file(platform::OpenFile& from,
                                                                             std::uint64_t limit = kWholeFile,
                                                                             platform::WritableFile* copy_to = nullptr);

// Hashes the regular single-link file at `relative` beneath `dir` whole
// (hash_open_file). A missing file, a link, a directory, a special entry or
// a file with a second link is refused (cap_open_regular_file), and every
// open or read failure is `CoreError::Io` "verify read failed: {}". The file
// is closed in every case.
[[nodiscard]] std::expected<DigestAndSize, protocol::CoreError> verify_file_digest(const cap_dir::CapDir& dir,
                                                                                   std::string_view relative);

}  // namespace launcher_core::stored_files
