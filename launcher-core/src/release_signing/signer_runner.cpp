/*
 * Runs one `SignerStep` as a child process with the given environment and turns a failure to
 * start, or an unsuccessful exit, into a `step_failed` error. `process_signer_runner` wraps that
 * in a `SignerRunner` whose closure holds the environment by reference.
 */
#include "release_signing/signer_runner.hpp"

#include <fmt/format.h>

#include "platform/environment.hpp"
#include "release_signing/external_program.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"

namespace launcher_core::release_signing {

namespace {

// Sets `step` to the printed name of the step's kind, such as "windows-sign".
SigningError step_failed(const SignerStep& step, std::string detail) {
  return SigningError{SigningError::Kind::step_failed, std::move(detail),
                      std::string(signer_step_kind_name(step.kind))};
}

}  // namespace

SigningResult<std::string> run_signer_step(const platform::Environment& environment, const SignerStep& step) {
  // The child gets every variable of `environment` unchanged and no working directory of its own.
  ExternalProgram program{step.program, step.args, environment.variables(), std::nullopt};
  auto run = run_external_program(std::move(program));
  if (!run) return std::unexpected(step_failed(step, fmt::format("{}: {}", step.program, run.error().reason())));
  if (!run->succeeded()) {
    // The tools' own diagnostics are what the operator needs to act on,
    // so the whole of standard error travels in the error.
    const std::string err = text::utf8_lossy(run->err);
    return std::unexpected(step_failed(
        step, fmt::format("{} exited {}: {}", step.program, exit_status_text(run->exit), text::trim_white_space(err))));
  }
  // Unlike standard error, standard output is returned untrimmed.
  return text::utf8_lossy(run->out);
}

SignerRunner process_signer_runner(const platform::Environment& environment) {
  return SignerRunner{[&environment](const SignerStep& step) { return run_signer_step(environment, step); }};
}

}  // namespace launcher_core::release_signing
