#pragma once
#include <optional>
#include <string>
#include <string_view>

// Plain OS paths as the record writers use them: the directory that holds a
// path's last name, and that name.
namespace launcher_core::stored_files {

struct PlainPath {
  std::string parent;  // "" for a bare name (the current directory); "/" at the root
  std::string name;    // "" when the path names no file ("/", "..", "a/..")
};

// Splits at the last "/", trailing slashes ignored.
[[nodiscard]] PlainPath split_plain_path(std::string_view path);

// The directory to open for `parent`: "." for "".
[[nodiscard]] std::string directory_to_open(const std::string& parent);

}  // namespace launcher_core::stored_files
