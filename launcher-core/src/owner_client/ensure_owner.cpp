#include "owner_client/ensure_owner.hpp"

namespace launcher_core::owner_client {

asio::awaitable<std::expected<void, protocol::CoreError>> ensure_owner(OwnerSearch search, OwnerCommand owner,
                                                                       DetachedSpawn spawn, OwnerStartWaits waits,
                                                                       ClientTimeouts timeouts) {
  auto running = co_await wait_for_owner_readiness(search, waits.before_start, timeouts);
  if (running) co_return std::expected<void, protocol::CoreError>{};

  if (auto started = spawn(owner.program, owner.arguments); !started) {
    co_return protocol::io_failure(started.error().reason());
  }
  auto ready = co_await wait_for_owner_readiness(search, waits.after_start, timeouts);
  if (!ready) co_return std::unexpected(ready.error());
  co_return std::expected<void, protocol::CoreError>{};
}

}  // namespace launcher_core::owner_client
