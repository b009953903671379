/*
 * Keeps the owner's discovery record in a shared State behind an AsyncLock, so the requests,
 * refreshes and subscriptions of one command agree on which owner they address. Plain requests
 * copy the record and run unlocked, while snapshot fetches and subscription opening hold the lock
 * for their whole connection. subscribe_from_snapshot first tries a resume point, then alternates
 * snapshot and subscribe until an ack shows no gap. deliver then spawns session_event_pump to
 * forward the stream into an event channel. Two atomic counters track requests written and
 * requests answered.
 */
#include "owner_client/session.hpp"

#include <fmt/format.h>

#include <atomic>
#include <functional>

#include "async/async_lock.hpp"
#include "async/task.hpp"
#include "command_table/self_update_commands.hpp"
#include "command_table/snapshot_commands.hpp"
#include "owner_client/call.hpp"

namespace launcher_core::owner_client {

struct ClientSession::State {
  // `ex` is copied into `executor` before it is moved into `lock`; this relies on `executor` being
  // declared before `lock`.
  State(asio::any_io_executor ex, OwnerSearch s, SessionOptions o, IpcInfo r)
      : executor(ex), search(std::move(s)), options(std::move(o)), lock(std::move(ex)), record(std::move(r)) {}

  asio::any_io_executor executor;
  const OwnerSearch search;
  const SessionOptions options;
  async::AsyncLock lock;
  IpcInfo record;  // guarded by `lock`
  // Atomic because request_counts reads them without the lock.
  std::atomic<std::uint64_t> written{0};
  std::atomic<std::uint64_t> answered{0};
};

namespace {

using State = ClientSession::State;

// The lock is held only for the copy, so a later refresh cannot change the record the caller got.
asio::awaitable<IpcInfo> record_of(std::shared_ptr<State> state) {
  auto held = co_await state->lock.lock();
  co_return state->record;
}

asio::awaitable<std::expected<SubscribedStream, CoreError>> subscribe_with_current_record(
    std::shared_ptr<State> state, protocol::SubscribeRequest request) {
  // The lock stays held across the whole subscribe, so a refresh cannot replace the record
  // mid-connection.
  auto held = co_await state->lock.lock();
  co_return co_await subscribe_owner_events(state->record, std::move(request), state->options.timeouts);
}

asio::awaitable<std::expected<protocol::SnapshotResponse, CoreError>> snapshot_with_current_record(
    std::shared_ptr<State> state) {
  // As with subscribing, the lock is held until the snapshot answer arrives, so the snapshot and
  // the subscription that follows it address the same owner.
  auto held = co_await state->lock.lock();
  std::string command(command_table::Snapshot::name);
  json::Value no_params(json::Object{});
  co_return co_await invoke_once<protocol::SnapshotResponse>(state->record, std::move(command), std::move(no_params),
                                                             std::nullopt, command_table::Snapshot::answer,
                                                             state->options.timeouts);
}

// Starts the pump of a subscription and hands the consumer its end.
LiveSubscription deliver(const State& state, std::string epoch, std::optional<protocol::SnapshotResponse> snapshot,
                         SubscribedStream stream, std::uint64_t cursor) {
  // Copied before `stream` is moved into the pump, because the returned LiveSubscription also
  // carries it.
  json::Value ack = stream.ack;
  auto [sender, receiver] = make_event_channel(state.executor);
  auto pump = async::spawn(state.executor, session_event_pump(epoch, std::move(stream), std::move(sender), cursor));
  // The receiver can abort the pump task, which drops the stream and its connection.
  receiver.stop_producer_with([pump]() mutable { pump.abort(); });
  return LiveSubscription{std::move(epoch), std::move(snapshot), std::move(ack), std::move(receiver), cursor};
}

}  // namespace

asio::awaitable<std::expected<ClientSession, CoreError>> ClientSession::open(asio::any_io_executor executor,
                                                                             OwnerSearch search,
                                                                             SessionOptions options) {
  auto record = co_await wait_for_owner_readiness(search, options.readiness_wait, options.timeouts);
  if (!record) co_return std::unexpected(record.error());
  co_return hold(std::move(executor), std::move(search), std::move(*record), std::move(options));
}

ClientSession ClientSession::hold(asio::any_io_executor executor, OwnerSearch search, IpcInfo ready,
                                  SessionOptions options) {
  return ClientSession(
      std::make_shared<State>(std::move(executor), std::move(search), std::move(options), std::move(ready)));
}

const ClientTimeouts& ClientSession::timeouts() const { return state_->options.timeouts; }

asio::awaitable<IpcInfo> ClientSession::current_record() { return record_of(state_); }

asio::awaitable<std::expected<std::string, CoreError>> ClientSession::exchange(std::shared_ptr<State> state,
                                                                               std::string command, json::Value params,
                                                                               std::optional<std::string> operation_id,
                                                                               AnswerLimit answer) {
  // A copy: the request runs with the record that was current when it
  // started, without holding the lock.
  IpcInfo record = co_await record_of(state);
  // Named: g++ 12 can destroy temporaries of a co_await expression twice.
  std::function<void()> written = [state] { state->written.fetch_add(1); };
  auto exchanging =
      exchange_once(record, command, params, operation_id, answer, state->options.timeouts, std::move(written));
  auto line = co_await std::move(exchanging);
  // Only a line that was read counts as answered. A failed write leaves both counters unchanged,
  // and a failed read after the write leaves `written` ahead.
  if (line) state->answered.fetch_add(1);
  co_return line;
}

ClientSession::RequestCounts ClientSession::request_counts() const {
  // Answers first: the pair then never counts an answer without its
  // request.
  const std::uint64_t answered = state_->answered.load();
  return {state_->written.load(), answered};
}

asio::awaitable<std::expected<bool, CoreError>> ClientSession::refresh_owner_endpoint() {
  auto state = state_;
  // The wait runs without the lock, so requests keep using the old record meanwhile; the lock is
  // taken only to compare and swap.
  auto fresh = co_await wait_for_owner_readiness(state->search, state->options.readiness_wait, state->options.timeouts);
  if (!fresh) co_return std::unexpected(fresh.error());
  auto held = co_await state->lock.lock();
  // Example: old epoch "a" and fresh epoch "a" give false, the same owner life; a fresh "b" gives
  // true.
  const bool restarted = fresh->epoch != state->record.epoch;
  state->record = std::move(*fresh);
  co_return restarted;
}

asio::awaitable<std::expected<LiveSubscription, CoreError>> ClientSession::subscribe_from_snapshot(
    std::optional<ResumePoint> resume) {
  auto state = state_;
  // Used only to compare epochs. The subscribe and snapshot calls read the record again under the
  // lock, and a refresh may have changed it by then.
  const IpcInfo current = co_await record_of(state);

  bool continuity_lost = false;
  if (resume) {
    // Events of another owner life cannot continue the caller's sequence, so the snapshot rounds
    // start at once.
    if (resume->epoch != current.epoch) {
      continuity_lost = true;
    } else {
      // Named: g++ 12 destroys a braced temporary of a co_await expression
      // twice.
      protocol::SubscribeRequest from_resume{resume->sequence, resume->epoch};
      auto stream = co_await subscribe_with_current_record(state, std::move(from_resume));
      if (!stream) co_return std::unexpected(stream.error());
      // No gap means the owner still holds every event after resume->sequence, so no snapshot is
      // handed over and the pump filters from that sequence.
      if (!ack_has_gap(stream->ack)) {
        co_return deliver(*state, resume->epoch, std::nullopt, std::move(*stream), resume->sequence);
      }
      continuity_lost = true;
    }
  }

  // Each round fetches a snapshot and subscribes from its cursor, and a gap starts another round.
  // With 3 rounds that all meet gaps, three snapshots are fetched and the error below follows; a
  // value of zero or less goes straight to it.
  for (int round = 0; round < state->options.convergence_rounds; ++round) {
    auto snapshot = co_await snapshot_with_current_record(state);
    if (!snapshot) co_return std::unexpected(snapshot.error());
    protocol::SubscribeRequest from_snapshot{snapshot->cursor, snapshot->epoch};
    auto stream = co_await subscribe_with_current_record(state, std::move(from_snapshot));
    if (!stream) co_return std::unexpected(stream.error());
    if (ack_has_gap(stream->ack)) {
      // The log moved past the snapshot before the subscription began.
      continuity_lost = true;
      continue;
    }
    std::string epoch = snapshot->epoch;
    const std::uint64_t cursor = snapshot->cursor;
    std::optional<protocol::SnapshotResponse> handed;
    // Handed over only when continuity was lost. A caller without a resume point whose first round
    // meets no gap gets no snapshot.
    if (continuity_lost) handed = std::move(*snapshot);
    co_return deliver(*state, std::move(epoch), std::move(handed), std::move(*stream), cursor);
  }
  co_return std::unexpected(CoreError(
      CoreError::IpcError{fmt::format("subscription cannot converge after {} snapshot rounds; event log is churning",
                                      state->options.convergence_rounds)}));
}

asio::awaitable<void> session_event_pump(std::string epoch, SubscribedStream stream, EventChannelSender out,
                                         std::uint64_t cursor) {
  for (;;) {
    // Checked before each wait, so a consumer that has gone stops the pump without reading another
    // event.
    if (out.receiver_gone()) co_return;
    auto event = co_await stream.events.next();
    // An empty result means the stream ended, which leads to finish below.
    if (!event) break;
    // The owner sends rising sequences on one connection; this only drops
    // what the caller already has and events of another owner life.
    if (event->epoch != epoch || event->sequence <= cursor) continue;
    // A false send means the consumer went away; the pump returns without finishing.
    if (!co_await out.send(std::move(*event))) co_return;
  }
  // finish lets the consumer see the end after the events already queued; it is skipped when
  // nobody is left to see it.
  if (out.receiver_gone()) co_return;
  co_await out.finish();
}

asio::awaitable<std::expected<protocol::ActivationProof, CoreError>> fetch_owner_activation_status(
    asio::any_io_executor executor, OwnerSearch search, SessionOptions options) {
  auto session = co_await ClientSession::open(std::move(executor), std::move(search), std::move(options));
  if (!session) co_return std::unexpected(session.error());
  // The call uses the session just opened; its record is not refreshed if the call fails.
  auto calling = call<command_table::SelfUpdateActivationStatus>(*session);
  co_return co_await std::move(calling);
}

}  // namespace launcher_core::owner_client
