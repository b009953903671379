#pragma once
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "owner_client/client_limits.hpp"
#include "owner_client/readiness.hpp"
#include "owner_client/started_owner.hpp"
#include "platform/io_error.hpp"
#include "protocol/core_error.hpp"

// Before an owner-bound command, a client makes sure an owner answers,
// starting one when none does.
namespace launcher_core::owner_client {

// Starts the owner (start_owner_detached is the real one; tests pass
// their own).
using OwnerStart = std::function<platform::IoResult<std::unique_ptr<StartedOwner>>(const OwnerCommand& owner)>;

struct OwnerStartWaits {
  // For an owner that is already running.
  std::chrono::nanoseconds before_start = std::chrono::milliseconds{500};
  // For the owner just started.
  std::chrono::nanoseconds after_start = std::chrono::seconds{5};
};

// Of what a starting owner writes on standard error, the client keeps the
// last this many bytes: room for the lines of a start that fails, never a
// store for a chatty one.
inline constexpr std::size_t kStartErrorKept = 4096;

// Why no owner answers.
struct OwnerStartFailure {
  // The error as the client prints it: the readiness wait's, or `Io` when
  // the owner could not be started.
  protocol::CoreError error;
  // Lines for standard error after the error's, each ending in "\n": what
  // became of the owner this client started, when that says more than the
  // error (it ended, or it still runs but never answered); else empty.
  std::string note;

  friend bool operator==(const OwnerStartFailure&, const OwnerStartFailure&) = default;
};

// Waits up to `waits.before_start` for a ready owner. When none answers,
// whatever the reason (no record, a stale one, a silent owner, another
// flavor), that failure is forgotten and `start` starts `owner`; a failed
// start is `Io` with the system's text. Then waits up to `waits.after_start`
// for an owner to answer, watching the one it started meanwhile:
//   - an owner answers: its record comes back (the caller's session holds
//     it without probing the same owner again), and the started one is left
//     running, no longer watched;
//   - the started owner ends in failure first: the wait stops there, with
//     owner_start_ended_early's error (the owner's exit status or signal;
//     nothing timed out) and a note giving what it wrote on standard error.
//     Ending with status 0 is no failure (it handed the start over to
//     another launcher generation, or found a generation that serves), nor
//     is a refusal because another process holds the owner lock (that
//     holder is the owner to wait for): the wait goes on;
//   - the wait runs out: its error, and a note on the started owner with
//     the way to watch an owner start in the foreground
//     ("tamctl --root <root> --daemon").
[[nodiscard]] asio::awaitable<std::expected<IpcInfo, OwnerStartFailure>> ensure_owner(
    OwnerSearch search, OwnerCommand owner, OwnerStart start, OwnerStartWaits waits = OwnerStartWaits(),
    ClientTimeouts timeouts = ClientTimeouts());

}  // namespace launcher_core::owner_client
