#include "entry/roles.hpp"
#include "output/failure_output.hpp"
#include "protocol/core_error.hpp"

namespace tamctl::entry {

using launcher_core::protocol::CoreError;

asio::awaitable<process::ProcessEnd> client_command_role(launcher_core::async::Runtime& runtime,
                                                         const process::SettledValues& settled,
                                                         cli::CliCommand command) {
  (void)runtime;
  (void)settled;
  // The IPC transport and the client command runner are not linked into
  // this binary yet.
  output::print_core_error(CoreError::NotImplemented{std::string(cli::canonical_name(command)), "client command runner",
                                                     "the client road is not built yet"});
  co_return process::ProcessEnd::exit_now(process::ExitCode::failure);
}

}  // namespace tamctl::entry
