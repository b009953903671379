/*
 * Instantiates the value reader for a launcher release, beside the LAUNCHER_JSON_COMPILE lines for
 * the two records it reads.
 */
#include "catalog/launcher_release.hpp"

#include "catalog/internal/record_readers.hpp"

namespace launcher_core::catalog {

json::Result<LauncherRelease> deserialize_launcher_release_value(json::Value value) {
  return records::read_value<LauncherRelease>(std::move(value));
}

}  // namespace launcher_core::catalog

LAUNCHER_JSON_COMPILE(launcher_core::catalog::LauncherPlatform);
LAUNCHER_JSON_COMPILE(launcher_core::catalog::LauncherRelease);
