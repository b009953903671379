#include "platform/known_folders.hpp"

#include <cstdlib>

namespace platform {

std::optional<std::string> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::filesystem::path> local_app_data_dir(const EnvironmentLookup& env) {
  if (auto xdg = env("XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
    return std::filesystem::path(*xdg);
  }
  if (auto home = env("HOME"); home && !home->empty() && home->front() == '/') {
    return std::filesystem::path(*home) / ".local" / "share";
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> local_app_data_dir() {
  return local_app_data_dir([](const char* name) { return environment_variable(name); });
}

}  // namespace platform
