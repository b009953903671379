#pragma once
#include <expected>
#include <optional>
#include <string_view>

#include "build_info/flavor_error.hpp"

namespace launcher_core::build_info {

// The identity compiled into this build. All texts have static lifetime.
struct BuildDescriptor {
  std::string_view flavor;             // "public" or "staff"
  std::string_view bundle_identifier;  // reverse-domain application id
  std::string_view app_dir_name;       // leaf name of the default data root
  std::string_view catalog_endpoint;   // signed catalog the build trusts by default
};

// The build-time settings a descriptor is made from: the flavor word and,
// for staff builds, the catalog URL supplied by the protected operator
// environment.
struct BuildSettings {
  std::string_view flavor;
  std::optional<std::string_view> staff_catalog_url;
};

// The settings this binary was compiled with.
[[nodiscard]] BuildSettings compiled_build_settings();

// The catalog endpoint of a build: the production catalog for a public
// build, the configured URL for a staff build.
[[nodiscard]] std::expected<std::string_view, FlavorError> catalog_endpoint(const BuildSettings& settings);
[[nodiscard]] std::expected<std::string_view, FlavorError> catalog_endpoint();

// The whole descriptor; fails for a flavor word that is neither "public" nor
// "staff" and for a staff build without its catalog URL.
[[nodiscard]] std::expected<BuildDescriptor, FlavorError> build_descriptor(const BuildSettings& settings);
[[nodiscard]] std::expected<BuildDescriptor, FlavorError> build_descriptor();

}  // namespace launcher_core::build_info
