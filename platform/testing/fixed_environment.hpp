#pragma once
#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/environment.hpp"

namespace platform {

// An environment for tests: the variables it was given, which `set`
// changes later (the first entry of a name counts, as in a real one).
// Thread-safe.
class FixedEnvironment final : public Environment {
 public:
  FixedEnvironment() = default;
  explicit FixedEnvironment(std::vector<EnvironmentVariable> variables) : variables_(std::move(variables)) {}

  std::optional<std::string> value(std::string_view name) const override {
    std::lock_guard lock(mutex_);
    auto it = std::ranges::find(variables_, name, &EnvironmentVariable::name);
    if (it == variables_.end()) return std::nullopt;
    return it->value;
  }
  std::vector<EnvironmentVariable> variables() const override {
    std::lock_guard lock(mutex_);
    return variables_;
  }
  // Every variable replaced by `variables`.
  void assign(std::vector<EnvironmentVariable> variables) {
    std::lock_guard lock(mutex_);
    variables_ = std::move(variables);
  }
  // Sets `name` to `value`, or removes it when `value` is none.
  void set(std::string name, std::optional<std::string> value) {
    std::lock_guard lock(mutex_);
    variables_ = environment_with(std::move(variables_), {{std::move(name), std::move(value)}});
  }

 private:
  mutable std::mutex mutex_;
  std::vector<EnvironmentVariable> variables_;
};

}  // namespace platform
