#pragma once
#include <optional>
#include <span>
#include <string>

#include "process/exit_code.hpp"

namespace tamctl::entry {

// The instance log monitor role, entered through a hidden argument before
// the command line is parsed so the parser never sees that argument.
//
// Looks through the arguments after the program name for the first one that
// is exactly "--tamsel-instance-monitor". Absent when there is none;
// otherwise the argument after it (the empty text when it is the last).
[[nodiscard]] std::optional<std::string> monitor_spec_argument(std::span<const std::string> args);

// Runs the mode with `spec`. This platform has no log monitor: a spec that
// does not decode fails with "monitor spec decode failed: {}", any other
// with "instance log monitor is not supported on this platform". Prints the
// failure line and returns the exit code (always `failure` here).
[[nodiscard]] process::ExitCode run_instance_monitor(const std::string& spec);

}  // namespace tamctl::entry
