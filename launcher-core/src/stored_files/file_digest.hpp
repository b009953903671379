#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "cap_dir/cap_dir.hpp"
#include "protocol/core_error.hpp"

namespace launcher_core::stored_files {

// What `verify_file_digest` read.
struct DigestAndSize {
  std::uint64_t size = 0;  // bytes read
  std::string digest;      // SHA-256 of them, 64 lowercase hexadecimal characters
  friend bool operator==(const DigestAndSize&, const DigestAndSize&) = default;
};

// Hashes the regular single-link file at `relative` beneath `dir` while
// reading it through one fixed 64 KiB buffer, so memory does not grow with
// the file. A missing file, a link, a directory, a special entry or a file
// with a second link is refused (cap_open_regular_file), and every open or
// read failure is `CoreError::Io` "verify read failed: {}". The file is
// closed in every case.
[[nodiscard]] std::expected<DigestAndSize, protocol::CoreError> verify_file_digest(const cap_dir::CapDir& dir,
                                                                                   std::string_view relative);

}  // namespace launcher_core::stored_files
