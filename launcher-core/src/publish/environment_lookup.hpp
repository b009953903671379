#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// How the publication gate and the credential inventory read environment
// variables: injected, so a test (or CI's own variables) never decides
// what a test sees.
namespace launcher_core::publish {

// A variable's value; none when unset or not valid UTF-8.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment.
[[nodiscard]] EnvironmentLookup process_environment();

}  // namespace launcher_core::publish
