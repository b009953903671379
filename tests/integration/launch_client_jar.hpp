#pragma once
#include <string>

#include "support/temp_dir.hpp"

namespace tamctl_test {

// The test client of `launch_client/` as a JAR's bytes, compiled and packed
// in `dir` with the JDK's own tools; "" when javac or jar failed.
std::string launch_client_jar(const TempDir& dir);

// Whether `pid` still names the test client (never a process that took
// over its pid).
bool is_launch_client(int pid);

}  // namespace tamctl_test
