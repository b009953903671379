#pragma once
#include <asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "owner_client/client_limits.hpp"
#include "owner_client/readiness.hpp"
#include "platform/io_error.hpp"
#include "protocol/core_error.hpp"

// Before an owner-bound command, a client makes sure an owner answers,
// starting one when none does.
namespace launcher_core::owner_client {

// Starts a program detached (platform::spawn_detached_process is the real
// one; tests pass their own).
using DetachedSpawn =
    std::function<platform::IoResult<void>(const std::string& program, const std::vector<std::string>& args)>;

// The owner a client would start: this executable, with "--daemon",
// "--root", the data root and, in dev mode, "--dev".
struct OwnerCommand {
  std::string program;
  std::vector<std::string> arguments;
};

struct OwnerStartWaits {
  // For an owner that is already running.
  std::chrono::nanoseconds before_start = std::chrono::milliseconds{500};
  // For the owner just started.
  std::chrono::nanoseconds after_start = std::chrono::seconds{5};
};

// Waits up to `waits.before_start` for a ready owner. When none answers,
// whatever the reason (no record, a stale one, a silent owner, another
// flavor), that failure is forgotten and `spawn` starts `owner`; a failed
// start is `Io` with the system's text. Then waits up to `waits.after_start`
// and returns that wait's outcome. Either way the record of the owner that
// just answered comes back, so the caller's session can hold it without
// probing the same owner again (ClientSession::hold).
[[nodiscard]] asio::awaitable<std::expected<IpcInfo, protocol::CoreError>> ensure_owner(
    OwnerSearch search, OwnerCommand owner, DetachedSpawn spawn, OwnerStartWaits waits = OwnerStartWaits(),
    ClientTimeouts timeouts = ClientTimeouts());

}  // namespace launcher_core::owner_client
