#pragma once
#include <string>
#include <vector>

#include "publish/environment_lookup.hpp"

// Which cloud credential sources are present, by name only, never by
// value: recorded with every policy refusal so an operator can see what a
// refused process could have used.
namespace launcher_core::publish {

// "env:<NAME>" for each credential variable set to a non-empty value, then
// "file:shared-config" / "file:shared-credentials" for the regular files
// under $HOME/.aws; sorted.
[[nodiscard]] std::vector<std::string> credential_inventory(const EnvironmentLookup& env);

}  // namespace launcher_core::publish
