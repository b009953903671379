#pragma once
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/child_process.hpp"
#include "platform/services.hpp"
#include "runtime/runtime_store.hpp"

// Running a Java executable once to read what it says about itself: the
// smoke test of a placed runtime and the checks of a system Java. The child
// runs `<java> -version` in a process group of its own, with nothing of
// this process but its environment and working directory (standard input
// is the null device, output and error are pipes, no other descriptor),
// within a time and an output budget; when the probe returns, nothing the
// child started in its group is left running.
namespace launcher_core::runtime {

class JavaProbeCache;

// The probe's bounds; the defaults are the owner's, tests pass short ones.
struct JavaProbeOptions {
  std::chrono::milliseconds deadline{30'000};  // from the start of the output readers
  std::chrono::milliseconds poll{10};          // how often the limit, the child and the deadline are looked at
  std::size_t budget = 65'536;                 // bytes of standard output and error together
  // How long the readers may still drain the pipes after the child's group
  // was killed and the child reaped: a process that left the group and
  // keeps a pipe open cannot hold the probe longer than this.
  std::chrono::milliseconds settle{2'000};
  // Where the system Java checks keep what a Java said of itself while its
  // file stays the same (java_probe_cache.hpp); none asks every time.
  std::shared_ptr<JavaProbeCache> cache;
};

// What a probe saw: standard output followed by standard error, each as
// UTF-8 with every invalid sequence replaced by U+FFFD; and how it ended.
struct JavaProbeOutput {
  std::string output;
  platform::ChildExit exit;
};

// Runs `<java> -version` through the services' spawner and waits (on the
// services' clock) until the child has ended and was reaped. Every message starts with `label`; all failures are `Io`:
//   "{label} failed to execute: {}"                 the child could not start
//   "{label} process-tree termination failed: {}"   the group could not be killed
//   "{label} reap failed: {}"
//   "{label} output reader panicked"                 a reader could not run
//   "{label} output read failed: {}"
//   "{label} output exceeded the {budget} byte limit"
//   "{label} timed out after {deadline in seconds} seconds"
//   "{label} wait failed: {}"
// in that precedence. The exit is not judged here.
[[nodiscard]] RuntimeResult<JavaProbeOutput> run_java_probe(const platform::Services& services, const std::string& java,
                                                            std::string_view label,
                                                            const JavaProbeOptions& options = {});

// The smoke test: the probe with the label "runtime smoke"; a child that
// exits 0 yields its output as the banner, any other end is `Io` "runtime
// smoke exited with status {}" holding "exit code: N" or, for a child
// killed by a signal, "signal: N".
[[nodiscard]] RuntimeResult<std::string> runtime_smoke(const platform::Services& services, const std::string& java,
                                                       const JavaProbeOptions& options = {});

// The version a banner names: the text after the first `version "` up to
// the next double quote (or the end). Unchecked; none without the marker.
[[nodiscard]] std::optional<std::string> java_banner_version(std::string_view banner);

// The banner's first line without its line end, or "<empty>" for no text.
[[nodiscard]] std::string banner_first_line(std::string_view banner);

}  // namespace launcher_core::runtime
