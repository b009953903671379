/*
 * Builds the Io error for an unreadable user-named file, with the path placed before the system's
 * reason, and reads such a file whole through the install table.
 */
#include "stored_files/named_file_read.hpp"

#include <fmt/format.h>

namespace launcher_core::stored_files {

protocol::CoreError named_file_unreadable(std::string_view what, std::string_view path,
                                          const platform::IoError& error) {
  // An empty what drops the "read failed" wording entirely, leaving only the path and the reason.
  if (what.empty()) return protocol::CoreError::Io{fmt::format("{}: {}", path, error.reason())};
  return protocol::CoreError::Io{fmt::format("{} read failed: {}: {}", what, path, error.reason())};
}

std::expected<std::string, protocol::CoreError> read_named_file(const InstallFs& files, const std::string& path,
                                                                std::string_view what) {
  auto bytes = files.install_fs_read_file(path);
  if (!bytes) return std::unexpected(named_file_unreadable(what, path, bytes.error()));
  return std::move(*bytes);
}

}  // namespace launcher_core::stored_files
