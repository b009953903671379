/*
 * Runs a signing tool and collects its exit and output. The program is looked up on the PATH of
 * the environment given to the child. Stdin comes from the null device, and stdout and stderr go
 * to capped pipes.
 */
#include "release_signing/external_program.hpp"

#include <fmt/format.h>

#include <chrono>

#include "platform/program_search.hpp"

namespace launcher_core::release_signing {

namespace {

// No time-out: a signing or notarisation may wait on a service or a human
// at a hardware token for as long as it takes.
platform::ChildRunLimits unbounded_limits() {
  platform::ChildRunLimits limits;
  // Ten years stands in for no deadline.
  limits.deadline = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::hours(24 * 365 * 10));
  // Output caps: 16 MiB for stdout, 1 MiB for stderr.
  limits.stdout_cap = std::size_t{16} << 20;
  limits.stderr_cap = std::size_t{1} << 20;
  limits.over_cap = platform::ChildRunLimits::OverCap::keep_reading;
  return limits;
}

std::string search_path_of(const std::vector<platform::EnvironmentVariable>& environment) {
  for (const auto& variable : environment) {
    if (variable.name == "PATH") return variable.value;
  }
  // Without PATH in the environment, find_program gets an empty search path.
  return std::string();
}

}  // namespace

platform::IoResult<ExternalRun> run_external_program(ExternalProgram program) {
  auto path = platform::find_program(program.program, search_path_of(program.environment));
  if (!path) return std::unexpected(std::move(path.error()));
  platform::ChildSpec spec;
  spec.program = std::move(*path);
  spec.args = std::move(program.args);
  spec.environment = std::move(program.environment);
  spec.working_directory = std::move(program.working_directory);
  spec.stdin_stream = platform::ChildStream::null_device();
  spec.stdout_stream = platform::ChildStream::pipe();
  spec.stderr_stream = platform::ChildStream::pipe();
  auto run = platform::run_child(std::move(spec), unbounded_limits());
  if (!run) return std::unexpected(std::move(run.error()));
  return ExternalRun{run->exit, std::move(run->out.bytes), std::move(run->err.bytes), run->err.total};
}

std::string exit_status_text(const platform::ChildExit& exit) {
  // An exited code is used as is; any other exit kind adds 128, so code 9 gives "exit code: 137".
  // Codes with the top bit set print in hex, such as "exit code: 0xc0000005".
  const auto code =
      static_cast<std::uint32_t>(exit.kind == platform::ChildExit::Kind::exited ? exit.code : 128 + exit.code);
  if (code & 0x80000000u) return fmt::format("exit code: 0x{:x}", code);
  return fmt::format("exit code: {}", code);
}

}  // namespace launcher_core::release_signing
