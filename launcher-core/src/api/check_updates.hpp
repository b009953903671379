#pragma once
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/handlers.hpp"
#include "protocol/core_event.hpp"

// The two roads into the update checker: the `check_updates` command,
// which checks the pairs a request names at once, and the owner's
// scheduled poll, which checks the known pairs that are due. Both fetch
// outside the checker lock, verify and record under it, then publish the
// checker's events.
namespace launcher_core::api {

// `check_updates` begun at `now` (Unix seconds; the check records at the
// later of `now` and the services clock once its fetch is done, so a save
// never moves the checker's times back): the fixture decides the trust
// and the origin; every selected target is fetched whatever its backoff;
// it cannot be cancelled. Failures: `Io` "checker state dir not
// configured" or "install root not configured"; `InvalidArgument`
// {"check_updates", ...} for a refused fixture or an unsafe id; the
// checker's own errors unchanged.
[[nodiscard]] HandlerResult<protocol::CheckUpdatesResponse> check_updates_with_fixtures(
    CommandContext& context, const protocol::CheckUpdatesRequest& request, std::uint64_t now);

// One scheduled poll begun at `now` (recorded as `check_updates` records):
// every known visible pair that is due,
// verified against the persisted trust store, fetched from `origin` (none:
// the production origin). Once `cancel` is set the poll ends with
// `Cancelled` {"scheduler-poll"} and records nothing more.
[[nodiscard]] HandlerResult<protocol::CheckUpdatesResponse> scheduler_poll(CommandContext& context,
                                                                           const std::optional<std::string>& origin,
                                                                           std::uint64_t now,
                                                                           const std::atomic<bool>& cancel);

// Publishes the events in order under one hold of the owner state's
// mutex, so the events of two checks never interleave; without an owner
// state they are dropped.
void publish_checker_events(owner_state::SharedOwnerState* state, std::vector<protocol::CoreEvent> events);

}  // namespace launcher_core::api
