#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/file_system.hpp"

// The files an operator names on a tool's command line: links along the
// path are followed (the operator chose it), but the last component must
// be a regular file, so a FIFO or a device never hangs or floods a tool.
namespace tamctl::operator_tools {

[[nodiscard]] platform::IoResult<std::string> read_operator_file(const std::filesystem::path& path);

// Replaces the file at `path` with `bytes` by renaming a finished copy over
// it: a reader never sees half a file, and a link in its place is replaced
// rather than written through. A new file gets `mode`.
[[nodiscard]] platform::IoResult<void> write_operator_file(const std::filesystem::path& path, std::string_view bytes,
                                                           platform::FileMode mode);

// A path as the tools print it: its bytes as UTF-8, pieces that are not
// well-formed replaced by U+FFFD.
[[nodiscard]] std::string operator_path_text(const std::filesystem::path& path);

}  // namespace tamctl::operator_tools
