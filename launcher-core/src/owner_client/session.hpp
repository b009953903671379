#pragma once
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "owner_client/client_limits.hpp"
#include "owner_client/event_channel.hpp"
#include "owner_client/event_subscription.hpp"
#include "owner_client/readiness.hpp"
#include "owner_client/round_trip.hpp"
#include "protocol/self_update_contract.hpp"
#include "protocol/snapshot_contract.hpp"

// A client process talks to the owner through one session: the discovery
// record of the owner it last found ready, behind an asynchronous lock.
namespace launcher_core::owner_client {

struct SessionOptions {
  ClientTimeouts timeouts;
  // How long opening the session, and each refresh, waits for a ready owner.
  std::chrono::nanoseconds readiness_wait = std::chrono::seconds{5};
  // Snapshot-and-subscribe rounds before a churning event log is given up.
  int convergence_rounds = 3;
};

// Where a subscriber left off: the owner life and the last sequence it saw.
struct ResumePoint {
  std::string epoch;
  std::uint64_t sequence = 0;
};

// A subscription that starts from a consistent picture of the owner.
struct LiveSubscription {
  std::string epoch;  // the owner life whose events follow
  // Present exactly when the caller's continuity was lost (its resume point
  // was unusable, or a round met a gap): the state to start over from.
  std::optional<protocol::SnapshotResponse> snapshot;
  json::Value ack;              // the owner's acknowledgement, as it came
  EventChannelReceiver events;  // events of `epoch` with a sequence above `cursor`
  std::uint64_t cursor = 0;
};

// Shared by the tasks of one client command; every use of the record goes
// through the lock. The lock is held briefly to copy or replace the record,
// and for a whole connection while a subscription is opened and while the
// snapshot of a convergence round is fetched, so those see one owner. A
// request that already copied the record runs on in parallel.
class ClientSession {
 public:
  // Waits up to `options.readiness_wait` for a ready owner and holds its
  // record; the wait's failure otherwise. Background tasks (the event
  // pumps) run on `executor`.
  [[nodiscard]] static asio::awaitable<std::expected<ClientSession, CoreError>> open(
      asio::any_io_executor executor, OwnerSearch search, SessionOptions options = SessionOptions());

  // A session that holds `ready`, the record a readiness wait returned just
  // now (ensure_owner's), without waiting again: a second wait would only
  // probe the owner that has just answered. Refreshes wait as `open` does.
  [[nodiscard]] static ClientSession hold(asio::any_io_executor executor, OwnerSearch search, IpcInfo ready,
                                          SessionOptions options = SessionOptions());

  // One request over a connection of its own with the current record,
  // decoded as `P`, its answer awaited for `answer` (call.hpp reads it from
  // the command's row).
  template <class P>
  [[nodiscard]] asio::awaitable<std::expected<P, CoreError>> request_within(std::string command, json::Value params,
                                                                            std::optional<std::string> operation_id,
                                                                            AnswerLimit answer) {
    auto line = co_await exchange(state_, std::move(command), std::move(params), std::move(operation_id), answer);
    if (!line) co_return std::unexpected(line.error());
    co_return decode_answer<P>(*line);
  }

  // Waits for a ready owner again and takes its record: true when its epoch
  // differs from the old record's (the owner was restarted). A failed wait
  // is returned and the old record stays.
  [[nodiscard]] asio::awaitable<std::expected<bool, CoreError>> refresh_owner_endpoint();

  // Subscribes so that no event is lost: from `resume` when the owner still
  // holds everything after it, else from a fresh snapshot (handed over in
  // the result), in at most `convergence_rounds` rounds; IpcError
  // "subscription cannot converge after 3 snapshot rounds; event log is
  // churning" when every round met a gap. Failures of the snapshot request
  // and of subscribing are returned as they are; nothing is retried.
  [[nodiscard]] asio::awaitable<std::expected<LiveSubscription, CoreError>> subscribe_from_snapshot(
      std::optional<ResumePoint> resume);

  // A copy of the current record.
  [[nodiscard]] asio::awaitable<IpcInfo> current_record();

  // The requests of `request_within` whose line reached the owner, and
  // those of them an answer line came back for. While `written` is ahead,
  // a request is out: the owner may be working on it and nobody has heard
  // how it ended. Safe to read from any thread.
  struct RequestCounts {
    std::uint64_t written = 0;
    std::uint64_t answered = 0;
  };
  [[nodiscard]] RequestCounts request_counts() const;

  [[nodiscard]] const ClientTimeouts& timeouts() const;

  // The session's state, defined beside its code. It lives on the heap and
  // every operation holds it while it runs, so a session may move while its
  // tasks are under way.
  struct State;

 private:
  explicit ClientSession(std::shared_ptr<State> state) : state_(std::move(state)) {}

  [[nodiscard]] static asio::awaitable<std::expected<std::string, CoreError>> exchange(
      std::shared_ptr<State> state, std::string command, json::Value params, std::optional<std::string> operation_id,
      AnswerLimit answer);

  std::shared_ptr<State> state_;
};

// The background task between a subscription's reader and the consumer:
// passes on the events of `epoch` whose sequence is above `cursor`, drops
// every other silently, and waits for room as long as it takes. Ends when
// the stream ends (the consumer then sees the end after the events already
// queued) or at once when the consumer drops its end; the stream is dropped
// then, which closes the connection.
asio::awaitable<void> session_event_pump(std::string epoch, SubscribedStream stream, EventChannelSender out,
                                         std::uint64_t cursor);

// Opens a session of its own (readiness wait up to `options.readiness_wait`)
// and asks the owner "self_update_activation_status"; the proof, or the
// failure of either step. For a self-update's hand-off, which drives it to
// completion on a blocking thread.
[[nodiscard]] asio::awaitable<std::expected<protocol::ActivationProof, CoreError>> fetch_owner_activation_status(
    asio::any_io_executor executor, OwnerSearch search, SessionOptions options = SessionOptions());

}  // namespace launcher_core::owner_client
