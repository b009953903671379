// The one translation unit that sees the version the build passes in, so
// that a new version rebuilds nothing else.
#include "build_info/program_version.hpp"

#ifndef TAMCTL_VERSION
#error "the build passes TAMCTL_VERSION"
#endif

namespace launcher_core::build_info {

std::string_view program_version() { return TAMCTL_VERSION; }

}  // namespace launcher_core::build_info
