// The real system's services, named by a test that runs against it; a test
// that steps time gives its own clock and keeps the rest real.
#pragma once
#include "platform/services.hpp"

namespace tamctl_test {

inline platform::Services real_services() { return platform::system_services(); }

inline platform::Services real_services_with(platform::Clock& clock) {
  platform::Services real = platform::system_services();
  return platform::Services{real.files, clock, real.processes, real.random, real.spawner};
}

}  // namespace tamctl_test
