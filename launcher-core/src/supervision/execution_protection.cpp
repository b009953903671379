/*
 * Builds the per-platform report of what a launch guarantees about the code it runs, and renders
 * that report as one log line. `execution_protection_report` picks a fixed report by platform
 * name. `execution_protection_line` formats any report, so the two are used in that order.
 */
#include "supervision/execution_protection.hpp"

#include <fmt/format.h>

#include "instances/instance_ids.hpp"
#include "text/debug_quote.hpp"

namespace launcher_core::supervision {

namespace {

// Shared first residual of the Windows and macOS reports.
constexpr std::string_view kChmodOnly =
    "snapshot classpaths are chmod-only (no sealed execution storage): post-check snapshot writes can reach "
    "execution";
constexpr std::string_view kRuntimeNotSealed = "runtime executable and libraries are not sealed";

}  // namespace

// Positional fields are residuals, sealed_jar_inputs, sealed_runtime, owner_independent_transport.
// Windows sets all three flags false, macOS sets only the transport flag, and Linux sets jar
// inputs and transport but not the runtime.
ExecutionProtection execution_protection_report(std::string_view platform) {
  if (platform == "windows") {
    return {{std::string(kChmodOnly), std::string(kRuntimeNotSealed),
             "log transport is owner-bound pump threads: owner loss breaks adopted logging"},
            false,
            false,
            false};
  }
  if (platform == "macos") {
    return {{std::string(kChmodOnly), std::string(kRuntimeNotSealed),
             "macOS owner-loss-at-publication adoption unverified"},
            false,
            false,
            true};
  }
  if (platform == "linux") {
    return {{"runtime executable and libraries are not sealed: same-user chmod+modify between the final "
             "re-verification and exec (or a library swap before the JVM loads it) is not covered"},
            true,
            false,
            true};
  }
  // Any other name, including an empty one, gets all flags false and a single residual that names
  // the platform.
  return {{fmt::format("unsupported platform '{}': no execution guarantees", platform)}, false, false, false};
}

std::string execution_protection_line(std::string_view instance_id, std::string_view platform,
                                      const ExecutionProtection& report) {
  std::string residuals = "[";
  for (const auto& residual : report.residuals) {
    // The buffer is longer than its opening "[" only once a residual has been added, so the
    // separator goes between items and never before the first.
    if (residuals.size() > 1) residuals += ", ";
    text::append_debug_quoted(residuals, residual);
  }
  residuals += "]";
  return fmt::format(
      "launch {} execution protection on {}: sealed_jar_inputs={} sealed_runtime={} owner_independent_transport={} "
      "residuals={}",
      instances::short_id(instance_id), platform, report.sealed_jar_inputs, report.sealed_runtime,
      report.owner_independent_transport, residuals);
}

}  // namespace launcher_core::supervision
