#include <array>
#include <asio/buffer.hpp>
#include <asio/error.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/use_awaitable.hpp>
#include <system_error>
#include <utility>
#include <variant>

#include "json/record_codec.hpp"
#include "owner_server/internal/connection_steps.hpp"
#include "owner_server/subscribe_ack.hpp"
#include "owner_state/event_wait.hpp"
#include "owner_state/owner_state.hpp"
#include "protocol/core_event.hpp"

LAUNCHER_JSON_COMPILE(launcher_core::owner_server::SubscribeAck);

namespace launcher_core::owner_server::internal {

namespace {

using asio::experimental::as_tuple;
using namespace asio::experimental::awaitable_operators;

asio::awaitable<bool> write_event(ConnectionIo& io, const std::string& line) {
  std::string framed;
  framed.reserve(line.size() + 1);
  framed += line;
  framed.push_back('\n');
  co_return (co_await io.write_line(std::move(framed))).written();
}

asio::awaitable<bool> write_gap_marker(ConnectionIo& io, const std::string& epoch,
                                       const owner_state::SubscriptionGap& gap) {
  protocol::SequencedEvent marker{epoch, gap.to, protocol::CoreEvent::SubscriptionGap{gap.from, gap.to}};
  std::string line;
  protocol::serialize_sequenced_event_json(marker, line);
  co_return co_await write_event(io, line);
}

// One read without waiting, its bytes dropped; true when the peer has
// ended its side or the socket failed. Needed before each wait: when the
// line reader has seen the end of the stream already (the subscribe line
// was the peer's unterminated last line), the socket layer waits for a
// readiness event before it reads again, and a closed peer sends none.
// The connection keeps its socket non-blocking; one that is not is left
// as it is and only waited on.
bool peer_gone(Socket& socket, std::array<char, 512>& discard) {
  if (!socket.non_blocking()) return false;
  std::error_code ec;
  const std::size_t count = socket.read_some(asio::buffer(discard), ec);
  if (ec) return ec != asio::error::would_block && ec != asio::error::try_again;
  return count == 0;
}

// Live events until the connection ends: a shutdown announcement, the
// peer's end of stream or a read failure, the end of the event stream
// (the owner dropped a subscriber that fell behind), a failed or late
// write, or the authority gone. Bytes from the peer are read and dropped.
asio::awaitable<void> stream_live_events(ConnectionIo& io, owner_state::EventReceiver& events) {
  const ConnectionInputs& inputs = io.inputs();
  std::array<char, 512> discard{};
  for (;;) {
    if (!inputs.authority->held()) co_return;
    auto next = events.try_next();
    if (next.state == owner_state::EventQueue::State::event) {
      if (!co_await write_event(io, next.event->line)) co_return;
      continue;
    }
    if (next.state == owner_state::EventQueue::State::ended) co_return;
    if (peer_gone(io.socket(), discard)) co_return;

    auto woke = co_await (owner_state::async_wait_ready(events, as_tuple(asio::use_awaitable)) ||
                          io.socket().async_read_some(asio::buffer(discard), as_tuple(asio::use_awaitable)) ||
                          inputs.shutdown->async_wait(as_tuple(asio::use_awaitable)));
    if (co_await stop_requested()) co_return;
    if (woke.index() == 2) co_return;  // the shutdown announcement
    if (woke.index() == 1) {
      auto [ec, count] = std::get<1>(woke);
      if (ec || count == 0) co_return;  // end of stream or a read failure
    }
    // An event is ready, or bytes arrived: look again.
  }
}

}  // namespace

asio::awaitable<Next> serve_subscription(ConnectionIo& io, std::optional<std::string> operation_id,
                                         protocol::SubscribeRequest asked) {
  const ConnectionInputs& inputs = io.inputs();
  if (!inputs.authority->held()) {
    co_return co_await io.send_envelope(authority_lost_error(operation_id)) ? Next::read_on : Next::end;
  }
  const auto& state = inputs.context->owner_state();
  std::optional<owner_state::OwnerSubscription> subscription;
  if (state) {
    auto locked = state->lock();
    // Taken and dropped under the owner state's lock: registration counts
    // as admitted work for a shutdown waiting on the leases.
    if (owner_state::SharedLease lease = owner_state::acquire_authority_lease(inputs.authority)) {
      subscription.emplace(locked->subscribe_events(asked.epoch, asked.since_sequence.value_or(0)));
    }
  }
  if (!subscription) {
    co_return co_await io.send_envelope(authority_lost_error(operation_id)) ? Next::read_on : Next::end;
  }

  SubscribeAck ack{true, subscription->epoch, subscription->cursor, std::nullopt, std::nullopt};
  if (subscription->gap) {
    ack.gap_from = subscription->gap->from;
    ack.gap_to = subscription->gap->to;
  }
  if (!co_await io.send_reply(std::move(operation_id), json::to_value(ack))) co_return Next::end;
  if (subscription->gap && !co_await write_gap_marker(io, subscription->epoch, *subscription->gap)) co_return Next::end;
  for (const owner_state::SharedEvent& event : subscription->replay) {
    if (!co_await write_event(io, event->line)) co_return Next::end;
  }
  co_await stream_live_events(io, subscription->events);
  co_return Next::end;
}

}  // namespace launcher_core::owner_server::internal
