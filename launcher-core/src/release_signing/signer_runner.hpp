#pragma once
#include <string>

#include "platform/environment.hpp"
#include "release_signing/signing_plan.hpp"

// The production `SignerRunner`: each step's program is started by bare
// name on the search path of the environment given, with that environment,
// this process's working directory and an empty standard input, and judged
// by its exit status. Nothing is shown while it runs.
namespace launcher_core::release_signing {

// The step's standard output (lossy UTF-8, untrimmed), or `step_failed`:
// "<program>: <reason>" when it cannot start, "<program> exited <status>:
// <its standard error, lossy UTF-8, trimmed>" when it ends unsuccessfully.
[[nodiscard]] SigningResult<std::string> run_signer_step(const platform::Environment& environment,
                                                         const SignerStep& step);

// Runs every step in `environment`, which must outlive the runner.
[[nodiscard]] SignerRunner process_signer_runner(const platform::Environment& environment);

}  // namespace launcher_core::release_signing
