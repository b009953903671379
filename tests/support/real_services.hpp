// The real system's services, named by a test that runs against it; a test
// that steps time or names the environment gives its own clock or
// environment and keeps the rest real.
#pragma once
#include "platform/services.hpp"

namespace tamctl_test {

inline platform::Services real_services() { return platform::system_services(); }

inline platform::Services real_services_with(platform::Clock& clock, const platform::Environment& environment) {
  platform::Services real = platform::system_services();
  return platform::Services{real.files, clock, real.processes, real.random, real.spawner, environment};
}

inline platform::Services real_services_with(platform::Clock& clock) {
  return real_services_with(clock, platform::system_environment());
}

inline platform::Services real_services_with(const platform::Environment& environment) {
  return real_services_with(platform::system_services().clock, environment);
}

}  // namespace tamctl_test
