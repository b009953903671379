/*
 * Finds the hidden monitor argument among the process arguments and runs the monitor mode. On this
 * platform the mode only decodes the spec to choose which of two failure lines to print.
 */
#include "entry/instance_monitor.hpp"

#include <expected>
#include <string_view>

#include "instances/monitor_records.hpp"
#include "output/failure_output.hpp"
#include "protocol/core_error.hpp"

namespace tamctl::entry {

namespace {

constexpr std::string_view kMonitorArgument = "--tamsel-instance-monitor";

}  // namespace

std::optional<std::string> monitor_spec_argument(std::span<const std::string> args) {
  // Starts at 1 so the program path is never matched, and returns on the first match, so later
  // occurrences are ignored.
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] != kMonitorArgument) continue;
    // For {"prog", "--tamsel-instance-monitor"}, i is 1 and i + 1 equals the size 2, so the result
    // is an empty spec rather than an absent one.
    return i + 1 < args.size() ? args[i + 1] : std::string();
  }
  return std::nullopt;
}

process::ExitCode run_instance_monitor(const std::string& spec) {
  using launcher_core::protocol::CoreError;
  // The decoded spec is only tested; its value is never used.
  if (auto decoded = launcher_core::instances::monitor_spec_read_json(spec); !decoded) {
    output::print_monitor_failure(CoreError::Io{"monitor spec decode failed: " + decoded.error().display()});
  } else {
    // No log monitor process exists on this platform; the answer is the
    // one for a platform without it.
    output::print_monitor_failure(CoreError::Io{"instance log monitor is not supported on this platform"});
  }
  return process::ExitCode::failure;
}

}  // namespace tamctl::entry
