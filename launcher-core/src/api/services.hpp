#pragma once
#include "platform/clock.hpp"
#include "platform/file_system.hpp"
#include "platform/process_identity.hpp"
#include "platform/random_source.hpp"

// What a command handler may use of the operating system. Handlers reach
// files, time, processes and randomness only through these, so a test
// hands the context doubles (a fault-injecting file system, a manual
// clock, a probe over a fake /proc, a fixed random source) and the real
// POSIX ones are only the default.
//
// Process spawning and HTTP join this list with the modules that bring
// them; until then no handler needs them.
namespace launcher_core::api {

struct Services {
  platform::FileSystem& files;
  platform::Clock& clock;
  const platform::ProcessProbe& processes;
  platform::RandomSource& random;
};

// The program's real services: the POSIX file system, the system clock,
// the program's process probe and the kernel's random source.
[[nodiscard]] Services system_services();

}  // namespace launcher_core::api
