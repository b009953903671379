#include "publish/environment_lookup.hpp"

#include "platform/known_folders.hpp"
#include "text/utf8.hpp"

namespace launcher_core::publish {

EnvironmentLookup process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    auto value = platform::environment_variable(std::string(name).c_str());
    if (!value || !text::is_valid_utf8(*value)) return std::nullopt;
    return value;
  };
}

}  // namespace launcher_core::publish
