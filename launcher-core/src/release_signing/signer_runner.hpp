#pragma once
#include <string>

#include "release_signing/signing_plan.hpp"

// The production `SignerRunner`: each step's program is started by bare
// name on this process's search path, with this process's environment and
// working directory and an empty standard input, and judged by its exit
// status. Nothing is shown while it runs.
namespace launcher_core::release_signing {

// The step's standard output (lossy UTF-8, untrimmed), or `step_failed`:
// "<program>: <reason>" when it cannot start, "<program> exited <status>:
// <its standard error, lossy UTF-8, trimmed>" when it ends unsuccessfully.
[[nodiscard]] SigningResult<std::string> run_signer_step(const SignerStep& step);

[[nodiscard]] SignerRunner process_signer_runner();

}  // namespace launcher_core::release_signing
