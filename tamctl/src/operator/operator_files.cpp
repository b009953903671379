/*
 * Reads and writes files that an operator names, always by opening the file's parent directory and
 * acting on the last component relative to it. Reads return the whole file as bytes, and writes go
 * through durable_write with the given mode. operator_path_text turns a path's native bytes into
 * printable UTF-8, replacing any ill-formed pieces.
 */
#include "operator/operator_files.hpp"

#include <limits>

#include "platform/durable_write.hpp"
#include "text/utf8.hpp"

namespace tamctl::operator_tools {

namespace {

platform::IoResult<std::unique_ptr<platform::Directory>> parent_of(const std::filesystem::path& path) {
  // A bare name such as "notes.txt" has no parent path, so the current directory is opened; for
  // "a/b.txt" the directory "a" is opened.
  const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  return platform::posix_file_system().open_directory(parent.native());
}

}  // namespace

platform::IoResult<std::string> read_operator_file(const std::filesystem::path& path) {
  auto dir = parent_of(path);
  if (!dir) return std::unexpected(std::move(dir.error()));
  auto content = (*dir)->read_file(path.filename().native(), std::numeric_limits<std::size_t>::max() - 1);
  if (!content) return std::unexpected(std::move(content.error()));
  // Only the bytes leave this function; any other field of the read result is dropped.
  return std::move(content->bytes);
}

platform::IoResult<void> write_operator_file(const std::filesystem::path& path, std::string_view bytes,
                                             platform::FileMode mode) {
  auto dir = parent_of(path);
  if (!dir) return std::unexpected(std::move(dir.error()));
  return platform::durable_write(**dir, path.filename().native(), bytes, mode);
}

std::string operator_path_text(const std::filesystem::path& path) {
  return launcher_core::text::utf8_lossy(path.native());
}

}  // namespace tamctl::operator_tools
