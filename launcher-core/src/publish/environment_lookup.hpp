#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/environment.hpp"

// How the publication gate and the credential inventory read environment
// variables: injected, so a test (or CI's own variables) never decides
// what a test sees.
namespace launcher_core::publish {

// A variable's value; none when unset or not valid UTF-8.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// Lookups in `environment` (the services' own in the tools), which must
// outlive the lookup.
[[nodiscard]] EnvironmentLookup environment_lookup(const platform::Environment& environment);

}  // namespace launcher_core::publish
