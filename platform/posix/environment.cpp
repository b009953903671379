/*
 * Gives the process environment and views built on it behind one Environment interface.
 * SystemEnvironment scans `environ` on each call. lookup_in turns either a list of variables or an
 * Environment into a function from a name to an optional value. environment_with applies a list of
 * set and unset changes to a list of variables, in order. ChangedEnvironment puts its changes over
 * a base Environment, answering one name from the changes first and a full listing by applying
 * them to the base's listing.
 */
#include "platform/environment.hpp"

#include <algorithm>
#include <string_view>

extern char** environ;

namespace platform {

namespace {

// Reads `environ` at every call: a variable the program sets later is seen
// by the next reader, as getenv would see it.
class SystemEnvironment final : public Environment {
 public:
  std::optional<std::string> value(std::string_view name) const override {
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      std::string_view text(*entry);
      auto eq = text.find('=');
      // The first entry with this name wins, and entries with no '=' are skipped, so a duplicated
      // name gives the same answer as variables() below.
      if (eq != std::string_view::npos && text.substr(0, eq) == name) return std::string(text.substr(eq + 1));
    }
    return std::nullopt;
  }

  std::vector<EnvironmentVariable> variables() const override {
    std::vector<EnvironmentVariable> out;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      std::string_view text(*entry);
      auto eq = text.find('=');
      if (eq == std::string_view::npos) continue;
      std::string_view name = text.substr(0, eq);
      // Keeps only the first entry of a duplicated name, to agree with value(); each entry is
      // checked against all kept so far.
      if (std::ranges::any_of(out, [&](const auto& v) { return v.name == name; })) continue;
      out.push_back({std::string(name), std::string(text.substr(eq + 1))});
    }
    return out;
  }
};

}  // namespace

const Environment& system_environment() {
  // A function-local static is built once, on the first call, and holds no state of its own.
  static const SystemEnvironment environment;
  return environment;
}

EnvironmentLookup lookup_in(std::vector<EnvironmentVariable> environment) {
  // The lambda owns the moved list, so it outlives the caller's copy; on a duplicated name the
  // first entry wins.
  return [environment = std::move(environment)](const char* name) -> std::optional<std::string> {
    auto it = std::ranges::find(environment, std::string_view(name), &EnvironmentVariable::name);
    if (it == environment.end()) return std::nullopt;
    return it->value;
  };
}

EnvironmentLookup lookup_in(const Environment& environment) {
  // Captures by reference: `environment` must outlive the returned lookup.
  return [&environment](const char* name) { return environment.value(name); };
}

std::vector<EnvironmentVariable> environment_with(std::vector<EnvironmentVariable> base,
                                                  const std::vector<EnvironmentChange>& changes) {
  for (const auto& change : changes) {
    // Only the first entry of a name is changed or erased, and new names go at the end. Example:
    // base {A=1, C=3} with changes {B=2, A unset} gives {C=3, B=2}.
    auto it = std::ranges::find(base, change.name, &EnvironmentVariable::name);
    if (!change.value) {
      if (it != base.end()) base.erase(it);
    } else if (it != base.end()) {
      it->value = *change.value;
    } else {
      base.push_back({change.name, *change.value});
    }
  }
  return base;
}

std::optional<std::string> ChangedEnvironment::value(std::string_view name) const {
  // The last change of a name decides, as applying them in order would.
  for (auto it = changes_.rbegin(); it != changes_.rend(); ++it) {
    // An unset change yields nullopt here without falling through to the base.
    if (it->name == name) return it->value;
  }
  return base_.value(name);
}

std::vector<EnvironmentVariable> ChangedEnvironment::variables() const {
  return environment_with(base_.variables(), changes_);
}

}  // namespace platform
