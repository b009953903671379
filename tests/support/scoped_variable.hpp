#pragma once
#include <stdlib.h>

#include <optional>
#include <string>

namespace tamctl_test {

// Sets an environment variable for one test and puts the old value back:
// the tests of one binary share one environment when run as one process.
class ScopedVariable {
 public:
  // Unsets it when `value` is none.
  ScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace tamctl_test
