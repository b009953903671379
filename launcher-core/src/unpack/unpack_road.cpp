/*
 * Gives the default behaviors of the unpacking interfaces: a format's word, and hooks that succeed
 * without doing anything.
 */
#include "unpack/unpack_road.hpp"

namespace launcher_core::unpack {

// Any format other than tar is "zip".
std::string_view format_word(ArchiveFormat format) { return format == ArchiveFormat::tar ? "tar" : "zip"; }

std::expected<void, protocol::CoreError> UnpackSink::make_directory(std::string_view) { return {}; }

std::expected<void, protocol::CoreError> UnpackRules::before_member() { return {}; }

std::expected<void, protocol::CoreError> UnpackRules::archive_read(std::uint64_t) const { return {}; }

}  // namespace launcher_core::unpack
