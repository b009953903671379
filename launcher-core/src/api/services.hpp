#pragma once
#include "network/http_client_settings.hpp"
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
// HTTP is the transport's settings: the real owner trusts the compiled-in
// roots and connects where a URL says; a test hands its own CA and routes
// the public host names to its loopback server. Process spawning joins this
// list with the module that brings it.
namespace launcher_core::api {

struct Services {
  platform::FileSystem& files;
  platform::Clock& clock;
  const platform::ProcessProbe& processes;
  platform::RandomSource& random;
  const network::HttpClientSettings& http;
};

// The program's real services: the POSIX file system, the system clock,
// the program's process probe and the kernel's random source.
[[nodiscard]] Services system_services();

}  // namespace launcher_core::api
