#include "settings/settings_failpoint.hpp"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace launcher_core::settings {
namespace {

struct ArmedFailpoint {
  std::string step;
  std::filesystem::path root;
};

struct Failpoints {
  std::mutex mutex;
  std::vector<ArmedFailpoint> armed;
};

Failpoints& failpoints() {
  static Failpoints instance;
  return instance;
}

// Lexical, component by component: "a//b" and "a/b" name the same root for
// this purpose; no lookup on disk is made.
bool same_root(const std::filesystem::path& a, std::string_view b) {
  return a.compare(std::filesystem::path(b)) == 0;
}

}  // namespace

void arm_settings_failpoint(std::string_view step, std::string_view root) {
  auto& f = failpoints();
  std::lock_guard lock(f.mutex);
  f.armed.push_back(ArmedFailpoint{std::string(step), std::filesystem::path(root)});
}

void disarm_settings_failpoint(std::string_view step, std::string_view root) {
  auto& f = failpoints();
  std::lock_guard lock(f.mutex);
  std::erase_if(f.armed, [&](const ArmedFailpoint& a) { return a.step == step && same_root(a.root, root); });
}

void clear_settings_failpoints() {
  auto& f = failpoints();
  std::lock_guard lock(f.mutex);
  f.armed.clear();
}

std::expected<void, protocol::CoreError> settings_failpoint(std::string_view step, std::string_view root) {
  auto& f = failpoints();
  std::lock_guard lock(f.mutex);
  bool hit = std::any_of(f.armed.begin(), f.armed.end(),
                         [&](const ArmedFailpoint& a) { return a.step == step && same_root(a.root, root); });
  if (!hit) return {};
  return std::unexpected(protocol::CoreError::Io{fmt::format("settings durability failpoint '{}'", step)});
}

ScopedSettingsFailpoint::ScopedSettingsFailpoint(std::string_view step, std::string_view root)
    : step_(step), root_(root) {
  arm_settings_failpoint(step_, root_);
}

ScopedSettingsFailpoint::~ScopedSettingsFailpoint() { disarm_settings_failpoint(step_, root_); }

}  // namespace launcher_core::settings
