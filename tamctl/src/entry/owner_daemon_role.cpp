#include "entry/roles.hpp"
#include "output/failure_output.hpp"
#include "protocol/core_error.hpp"

namespace tamctl::entry {

using launcher_core::protocol::CoreError;

asio::awaitable<process::ProcessEnd> owner_daemon_role(launcher_core::async::Runtime& runtime,
                                                       const process::SettledValues& settled) {
  (void)runtime;
  (void)settled;
  // The owner daemon core is not linked into this binary yet.
  output::print_core_error(
      CoreError::NotImplemented{"--daemon", "owner daemon core", "the owner daemon is not built yet"});
  co_return process::ProcessEnd::exit_now(process::ExitCode::failure);
}

}  // namespace tamctl::entry
