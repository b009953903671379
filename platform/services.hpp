#pragma once
#include "platform/clock.hpp"
#include "platform/environment.hpp"
#include "platform/file_system.hpp"
#include "platform/process_identity.hpp"
#include "platform/process_spawner.hpp"
#include "platform/random_source.hpp"

namespace platform {

// What the program uses of the operating system, as one value of
// references handed down to every module that touches it: files, time
// (readings, and every sleep and poll through `Clock::sleep_for`),
// processes (the probe that says who runs, the spawner that starts a
// child), randomness and the environment the program was started with.
// Nothing below the composition roots names the real ones; a test hands in
// doubles (testing/: the fault-injecting file system, the fixed random
// source, the recording spawner, the fixed environment; the manual clock)
// or names the real ones itself. Copies share the objects referred to,
// which must outlive every copy.
struct Services {
  FileSystem& files;
  Clock& clock;
  const ProcessProbe& processes;
  RandomSource& random;
  ProcessSpawner& spawner;
  const Environment& environment;
};

// The real ones: the POSIX file system, the system clock, the program's
// process probe, the kernel's random source, the system's spawner and this
// process's environment. Only the composition roots (the owner's start-up,
// the front end) call it; scripts/check-singletons holds the library to
// that.
[[nodiscard]] Services system_services();

}  // namespace platform
