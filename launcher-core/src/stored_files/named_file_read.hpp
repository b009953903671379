#pragma once
#include <expected>
#include <string>
#include <string_view>

#include "platform/io_error.hpp"
#include "protocol/core_error.hpp"
#include "stored_files/install_fs.hpp"

// Files a user names for a command (a dev fixture's manifest, a document
// to check). The owner that reads one may run in another folder than the
// user who typed its path, so an error about such a file names the path
// it could not read. Callers match the command's own words, so the path
// goes where the system's text went, in front of it, and the words stay.
namespace launcher_core::stored_files {

// `Io` "{what} read failed: {path}: {reason}", the reason the system's
// text (or the layer's own wording) for `error`; with an empty `what`,
// for a read whose error is the system's text alone, "{path}: {reason}".
[[nodiscard]] protocol::CoreError named_file_unreadable(std::string_view what, std::string_view path,
                                                        const platform::IoError& error);

// The whole regular file at `path`, read with `install_fs_read_file`; a
// failure is named_file_unreadable (no `what`: the path and the system's
// text alone).
[[nodiscard]] std::expected<std::string, protocol::CoreError> read_named_file(const InstallFs& files,
                                                                              const std::string& path,
                                                                              std::string_view what = {});

}  // namespace launcher_core::stored_files
