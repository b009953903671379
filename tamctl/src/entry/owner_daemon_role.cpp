#include "entry/roads.hpp"
#include "output/failure_output.hpp"
#include "protocol/core_error.hpp"

namespace tamctl::entry {

using launcher_core::protocol::CoreError;

asio::awaitable<RoadEnd> daemon_road(launcher_core::async::Runtime& runtime, const SettledValues& settled) {
  (void)runtime;
  (void)settled;
  // The owner daemon core is not linked into this binary yet.
  output::print_core_error(
      CoreError::NotImplemented{"--daemon", "owner daemon core", "the owner daemon is not built yet"});
  co_return RoadEnd::exit_now(ExitCode::failure);
}

}  // namespace tamctl::entry
