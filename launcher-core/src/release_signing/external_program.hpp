#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/child_process.hpp"
#include "platform/environment.hpp"
#include "platform/io_error.hpp"

// The release tools' outside programs (the cloud client, the code-signing
// tools): each is started by bare name, found on the search path of the
// environment it gets, with a fixed argument vector and never a shell, and
// waited for without a time-out, as an operator would wait for it.
namespace launcher_core::release_signing {

struct ExternalProgram {
  std::string program;  // a bare name, looked up on the environment's PATH
  std::vector<std::string> args;
  std::vector<platform::EnvironmentVariable> environment;
  std::optional<std::string> working_directory;  // none: this process's
};

// How a run ended and what it wrote. Standard input was empty.
struct ExternalRun {
  platform::ChildExit exit;
  std::string out;
  std::string err;              // within its cap
  std::uint64_t err_bytes = 0;  // everything written on standard error
  [[nodiscard]] bool succeeded() const { return exit.kind == platform::ChildExit::Kind::exited && exit.code == 0; }
};

// Runs the program to its end. A program that is not found or cannot be
// started is the error, with the system's reason. The outputs are kept up
// to generous caps (the tools answer in a few kilobytes) and read on past
// them, so a talkative tool never blocks on a full pipe.
[[nodiscard]] platform::IoResult<ExternalRun> run_external_program(ExternalProgram program);

// "exit code: N", in hexadecimal with "0x" when the 32-bit code has its top
// bit set (a Windows status). A child killed by a signal reads as a shell
// shows it, 128 + the signal.
[[nodiscard]] std::string exit_status_text(const platform::ChildExit& exit);

}  // namespace launcher_core::release_signing
