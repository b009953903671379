/*
 * Wraps a platform environment in a lookup that holds it by reference and reports values that are
 * not valid UTF-8 as unset.
 */
#include "publish/environment_lookup.hpp"

#include "text/utf8.hpp"

namespace launcher_core::publish {

EnvironmentLookup environment_lookup(const platform::Environment& environment) {
  return [&environment](std::string_view name) -> std::optional<std::string> {
    auto value = environment.value(name);
    if (!value || !text::is_valid_utf8(*value)) return std::nullopt;
    return value;
  };
}

}  // namespace launcher_core::publish
