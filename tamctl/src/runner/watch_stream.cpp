// `subscribe`: the owner's event stream on standard output, without end.
// Lost connections, restarted owners and refused subscriptions are waited
// out: after each, a pause and a new subscription from the last event
// received.
#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "async/pause_for.hpp"
#include "json/json.hpp"
#include "protocol/core_event.hpp"
#include "protocol/snapshot_contract.hpp"
#include "runner/arms.hpp"
#include "runner/owner_call.hpp"

namespace tamctl::runner {

using launcher_core::owner_client::ClientSession;
using launcher_core::owner_client::LiveSubscription;
using launcher_core::owner_client::ResumePoint;
using launcher_core::protocol::CoreError;

namespace {

using Subscribed = std::expected<LiveSubscription, CoreError>;

// One attempt: subscribe, and after an error that an owner restart explains
// (calls_for_refresh) refresh the discovery record once and subscribe
// again. A failed refresh is the attempt's error.
asio::awaitable<Subscribed> subscription_attempt(ClientSession& session, std::optional<ResumePoint> resume) {
  auto first = session.subscribe_from_snapshot(resume);
  auto subscribed = co_await std::move(first);
  if (subscribed || !calls_for_refresh(subscribed.error())) co_return std::move(subscribed);
  auto refreshing = session.refresh_owner_endpoint();
  auto refreshed = co_await std::move(refreshing);
  if (!refreshed) co_return std::unexpected(refreshed.error());
  auto second = session.subscribe_from_snapshot(std::move(resume));
  co_return co_await std::move(second);
}

// Each line is built in a buffer of its own and written with one call.
template <class T>
std::string watch_line(const T& value) {
  std::string line;
  line.reserve(128);
  launcher_core::json::write_text(line, value);
  line.push_back('\n');
  return line;
}

std::string event_line(const launcher_core::protocol::SequencedEvent& event) {
  std::string line;
  line.reserve(128);
  launcher_core::protocol::serialize_sequenced_event_json(event, line);
  line.push_back('\n');
  return line;
}

}  // namespace

asio::awaitable<Answer> run_arm(cli::Subscribe command, ArmContext context) {
  ClientSession& session = context.session;
  const LineSinks& sinks = context.options.sinks;
  const auto pause = context.options.watch_pause;
  // `since` is looked at once, for the first subscription; afterwards the
  // last event received is the resume point, or none.
  std::uint64_t pending_since = command.since;
  std::optional<ResumePoint> last_position;

  for (;;) {
    std::optional<ResumePoint> resume = last_position;
    if (!resume && pending_since > 0) {
      auto reading = session.current_record();
      auto record = co_await std::move(reading);
      resume = ResumePoint{std::move(record.epoch), pending_since};
    }
    pending_since = 0;

    // Every retry keeps the same resume point: nothing was received since.
    std::optional<LiveSubscription> live;
    while (!live) {
      auto attempt = subscription_attempt(session, resume);
      auto subscribed = co_await std::move(attempt);
      if (subscribed) {
        live.emplace(std::move(*subscribed));
        break;
      }
      const std::string pending = fmt::format("watch reconnect pending: {}\n", subscribed.error().display());
      if (sinks.err(pending) == Delivery::closed) co_return launcher_core::json::Value();
      auto pausing = launcher_core::async::pause_for(pause);
      co_await std::move(pausing);
    }

    if (sinks.out(watch_line(live->ack)) == Delivery::closed) co_return launcher_core::json::Value();
    if (live->snapshot && sinks.out(watch_line(*live->snapshot)) == Delivery::closed) {
      co_return launcher_core::json::Value();
    }
    // Events are printed as they come; their order is the session's and
    // the owner's to keep.
    for (;;) {
      auto receiving = live->events.next();
      auto event = co_await std::move(receiving);
      if (!event) break;
      last_position = ResumePoint{event->epoch, event->sequence};
      if (sinks.out(event_line(*event)) == Delivery::closed) co_return launcher_core::json::Value();
    }
    auto pausing = launcher_core::async::pause_for(pause);
    co_await std::move(pausing);
    live.reset();
  }
}

}  // namespace tamctl::runner
