// The real system's services, named by a test that runs against it; a test
// that steps time, fakes the files or names the environment gives its own
// and keeps the rest real.
#pragma once
#include "platform/services.hpp"

namespace tamctl_test {

inline platform::Services real_services() { return platform::system_services(); }

// The services a test puts in place of the real ones; none keeps the real
// one.
struct ServiceDoubles {
  platform::FileSystem* files = nullptr;
  platform::Clock* clock = nullptr;
  const platform::ProcessProbe* processes = nullptr;
  platform::RandomSource* random = nullptr;
  platform::ProcessSpawner* spawner = nullptr;
  const platform::Environment* environment = nullptr;
};

inline platform::Services real_services_with(const ServiceDoubles& doubles) {
  const platform::Services real = platform::system_services();
  return platform::Services{doubles.files ? *doubles.files : real.files,
                            doubles.clock ? *doubles.clock : real.clock,
                            doubles.processes ? *doubles.processes : real.processes,
                            doubles.random ? *doubles.random : real.random,
                            doubles.spawner ? *doubles.spawner : real.spawner,
                            doubles.environment ? *doubles.environment : real.environment};
}

inline platform::Services real_services_with(platform::Clock& clock, const platform::Environment& environment) {
  return real_services_with({.clock = &clock, .environment = &environment});
}

inline platform::Services real_services_with(platform::Clock& clock) { return real_services_with({.clock = &clock}); }

inline platform::Services real_services_with(const platform::Environment& environment) {
  return real_services_with({.environment = &environment});
}

}  // namespace tamctl_test
