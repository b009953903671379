#pragma once
#include <expected>

#include "cap_dir/cap_dir.hpp"
#include "protocol/core_error.hpp"
#include "runtime/archive_unpack.hpp"
#include "runtime/runtime_operation.hpp"

// The two archive paths of `unpack_runtime_archive`, chosen by the magic.
// Only the unpacking's own files use them.
namespace launcher_core::runtime {

// "archive.bin" as a gzip file (all its members) holding a tar stream.
[[nodiscard]] std::expected<void, protocol::CoreError> unpack_gzip_tar(const cap_dir::CapDir& staging,
                                                                       const RuntimeOperation& operation,
                                                                       const UnpackOptions& options);

// "archive.bin" as a ZIP archive, read into memory whole.
[[nodiscard]] std::expected<void, protocol::CoreError> unpack_zip(const cap_dir::CapDir& staging,
                                                                  const RuntimeOperation& operation,
                                                                  const UnpackOptions& options);

}  // namespace launcher_core::runtime
