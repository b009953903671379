#include "owner_client/ensure_owner.hpp"

namespace launcher_core::owner_client {

asio::awaitable<std::expected<IpcInfo, protocol::CoreError>> ensure_owner(OwnerSearch search, OwnerCommand owner,
                                                                          DetachedSpawn spawn, OwnerStartWaits waits,
                                                                          ClientTimeouts timeouts) {
  auto running = co_await wait_for_owner_readiness(search, waits.before_start, timeouts);
  if (running) co_return std::move(*running);

  if (auto started = spawn(owner.program, owner.arguments); !started) {
    co_return protocol::io_failure(started.error().reason());
  }
  co_return co_await wait_for_owner_readiness(search, waits.after_start, timeouts);
}

}  // namespace launcher_core::owner_client
