#pragma once
#include <cstdint>
#include <expected>
#include <string>

#include "platform/file_system.hpp"

// A file read once, in pieces: each piece is hashed as it arrives and, when
// there is somewhere to copy it to, written there at once. A legacy file is
// hashed while it is copied into staging, and a staged copy is checked
// without ever holding it whole.
namespace launcher_core::migrate {

// What a read saw.
struct HashedBytes {
  std::uint64_t size = 0;  // bytes read; more than the limit means the file is larger
  std::string sha256;      // of those bytes, 64 lowercase hexadecimal characters
  friend bool operator==(const HashedBytes&, const HashedBytes&) = default;
};

// Which end of a copy failed.
struct CopyFailure {
  enum class Side : std::uint8_t { read, write } side = Side::read;
  platform::IoError error;
};

// Reads `from` from its offset to its end, or until it has read one byte
// more than `limit` (then `size` says so and the rest stays unread), hashing
// every byte and writing it to `to` when one is given. Interrupted reads are
// retried; any other failure ends the copy and says which end failed.
[[nodiscard]] std::expected<HashedBytes, CopyFailure> hashed_copy(platform::OpenFile& from, std::uint64_t limit,
                                                                  platform::WritableFile* to = nullptr);

}  // namespace launcher_core::migrate
