/*
 * Turns the build-time settings into the build's identity. catalog_endpoint picks the catalog URL
 * by flavor word. build_descriptor calls it first, so any flavor error stops the descriptor, and
 * then adds the fixed bundle id and directory name. The no-argument overloads feed both from
 * compiled_build_settings.
 */
#include "build_info/build_descriptor.hpp"

#include <string>

namespace launcher_core::build_info {

namespace {

constexpr std::string_view kPublic = "public";
constexpr std::string_view kStaff = "staff";
constexpr std::string_view kBundleIdentifier = "com.tamselgames.launcher";
constexpr std::string_view kAppDirName = "tamsel-games-launcher";
constexpr std::string_view kProductionCatalog = "https://releases.tamselgames.com/live/catalog.json";

}  // namespace

// The match is exact and case-sensitive: "Public" or "staff " falls through to unknown_flavor. A
// staff URL that is present but empty counts as absent.
std::expected<std::string_view, FlavorError> catalog_endpoint(const BuildSettings& settings) {
  if (settings.flavor == kPublic) return kProductionCatalog;
  if (settings.flavor == kStaff) {
    if (!settings.staff_catalog_url || settings.staff_catalog_url->empty()) {
      return std::unexpected(FlavorError::staff_endpoint_absent());
    }
    return *settings.staff_catalog_url;
  }
  return std::unexpected(FlavorError::unknown_flavor(std::string(settings.flavor)));
}

std::expected<BuildDescriptor, FlavorError> build_descriptor(const BuildSettings& settings) {
  auto endpoint = catalog_endpoint(settings);
  if (!endpoint) return std::unexpected(endpoint.error());
  // Only "public" or "staff" reach this line, because catalog_endpoint refused every other word.
  // The flavor view is swapped for the constant so it does not point into settings.
  std::string_view flavor = settings.flavor == kPublic ? kPublic : kStaff;
  return BuildDescriptor{flavor, kBundleIdentifier, kAppDirName, *endpoint};
}

std::expected<std::string_view, FlavorError> catalog_endpoint() { return catalog_endpoint(compiled_build_settings()); }

std::expected<BuildDescriptor, FlavorError> build_descriptor() { return build_descriptor(compiled_build_settings()); }

}  // namespace launcher_core::build_info
