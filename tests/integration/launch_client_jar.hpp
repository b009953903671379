#pragma once
#include <optional>
#include <string>

#include "install/activation_records.hpp"
#include "support/temp_dir.hpp"

// The test client of `launch_client/`, compiled and packed with the JDK's
// own tools, for the tests that launch it through the real binary.
namespace tamctl_test {

// The test client, built in `build`, as the active dev-signed generation of
// tamsel/live under `installs`; none when javac or jar failed.
std::optional<launcher_core::install::GenerationRef> place_launch_client(const TempDir& build,
                                                                         const std::string& installs);

// Whether `pid` still names the test client (never a process that took
// over its pid).
bool is_launch_client(int pid);

}  // namespace tamctl_test
