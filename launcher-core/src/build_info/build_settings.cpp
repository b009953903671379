// The one translation unit that sees the build-time flavor settings, so that
// changing them rebuilds nothing else.
#include "build_info/build_descriptor.hpp"

#ifndef TAMSEL_BUILD_FLAVOR
#define TAMSEL_BUILD_FLAVOR "public"
#endif

namespace launcher_core::build_info {

BuildSettings compiled_build_settings() {
#ifdef TAMSEL_STAFF_CATALOG_URL
  return {TAMSEL_BUILD_FLAVOR, std::string_view(TAMSEL_STAFF_CATALOG_URL)};
#else
  return {TAMSEL_BUILD_FLAVOR, std::nullopt};
#endif
}

}  // namespace launcher_core::build_info
