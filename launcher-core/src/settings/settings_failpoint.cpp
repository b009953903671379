#include "settings/settings_failpoint.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace launcher_core::settings {
namespace {

// A root as the list of its components, spelled lexically: a leading "/"
// is a component of its own, empty components (doubled or trailing
// separators) and "." after the first component name nothing, so
// "a//b/", "a/./b" and "a/b" name one root. ".." is kept: without a lookup
// on disk it cannot be resolved.
std::vector<std::string> root_components(std::string_view root) {
  std::vector<std::string> out;
  if (root.starts_with('/')) out.emplace_back("/");
  std::size_t start = 0;
  while (start <= root.size()) {
    std::size_t end = root.find('/', start);
    if (end == std::string_view::npos) end = root.size();
    const std::string_view part = root.substr(start, end - start);
    if (!part.empty() && !(part == "." && !out.empty())) out.emplace_back(part);
    start = end + 1;
  }
  return out;
}

struct ArmedFailpoint {
  std::string step;
  std::vector<std::string> root;
};

struct Failpoints {
  std::mutex mutex;
  std::vector<ArmedFailpoint> armed;
};

Failpoints& failpoints() {
  static Failpoints instance;
  return instance;
}

// Lexical, component by component; no lookup on disk is made.
bool same_root(const std::vector<std::string>& a, std::string_view b) { return a == root_components(b); }

}  // namespace

void arm_settings_failpoint(std::string_view step, std::string_view root) {
  auto& f = failpoints();
  std::lock_guard lock(f.mutex);
  f.armed.push_back(ArmedFailpoint{std::string(step), root_components(root)});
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
