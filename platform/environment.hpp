#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// One variable of a process environment.
struct EnvironmentVariable {
  std::string name;
  std::string value;

  friend bool operator==(const EnvironmentVariable&, const EnvironmentVariable&) = default;
};

// A process environment, as the program reads it: one value of the
// services (services.hpp), so that what a variable says reaches a module
// the way a file or the clock does, and a test hands in the variables it
// means. Read from any thread.
class Environment {
 public:
  virtual ~Environment() = default;
  // The value of `name` as raw bytes; absent when unset.
  [[nodiscard]] virtual std::optional<std::string> value(std::string_view name) const = 0;
  // Every variable in order; an entry without '=' is left out, and of two
  // entries with one name the first counts.
  [[nodiscard]] virtual std::vector<EnvironmentVariable> variables() const = 0;
};

// This process's environment, read afresh at every call. Only the
// composition roots name it; scripts/check-singletons holds the library
// to that.
[[nodiscard]] const Environment& system_environment();

// Reads one environment variable as raw bytes; absent when unset.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// Lookups in a copy of `environment` (its first entry of a name counts).
[[nodiscard]] EnvironmentLookup lookup_in(std::vector<EnvironmentVariable> environment);

// Lookups in `environment`, which must outlive the lookup.
[[nodiscard]] EnvironmentLookup lookup_in(const Environment& environment);

// One change to an environment: set `name` to `value`, or remove it when
// `value` is none.
struct EnvironmentChange {
  std::string name;
  std::optional<std::string> value;
};

// `base` with `changes` applied in order: a set replaces the value in place
// or appends the name, a removal drops it.
[[nodiscard]] std::vector<EnvironmentVariable> environment_with(std::vector<EnvironmentVariable> base,
                                                                const std::vector<EnvironmentChange>& changes);

// Another environment with `changes` applied (environment_with) at each
// read; `base` must outlive it.
class ChangedEnvironment final : public Environment {
 public:
  ChangedEnvironment(const Environment& base, std::vector<EnvironmentChange> changes)
      : base_(base), changes_(std::move(changes)) {}
  [[nodiscard]] std::optional<std::string> value(std::string_view name) const override;
  [[nodiscard]] std::vector<EnvironmentVariable> variables() const override;

 private:
  const Environment& base_;
  std::vector<EnvironmentChange> changes_;
};

}  // namespace platform
