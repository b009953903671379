#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// One variable of a process environment.
struct EnvironmentVariable {
  std::string name;
  std::string value;

  friend bool operator==(const EnvironmentVariable&, const EnvironmentVariable&) = default;
};

// Reads one environment variable as raw bytes; absent when unset.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// Lookups in a copy of `environment` (its first entry of a name counts).
[[nodiscard]] EnvironmentLookup lookup_in(std::vector<EnvironmentVariable> environment);

// One change to an environment: set `name` to `value`, or remove it when
// `value` is none.
struct EnvironmentChange {
  std::string name;
  std::optional<std::string> value;
};

// This process's environment, in its order; an entry without '=' is left
// out, and of two entries with one name the first counts.
[[nodiscard]] std::vector<EnvironmentVariable> current_environment();

// `base` with `changes` applied in order: a set replaces the value in place
// or appends the name, a removal drops it.
[[nodiscard]] std::vector<EnvironmentVariable> environment_with(std::vector<EnvironmentVariable> base,
                                                                const std::vector<EnvironmentChange>& changes);

}  // namespace platform
