#pragma once
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>

#include "api/operation_registry.hpp"
#include "async/one_shot.hpp"
#include "command_table/command_lookup.hpp"
#include "json/value.hpp"
#include "owner_server/request_fingerprint.hpp"
#include "protocol/core_error.hpp"

// Admission of requests that carry an operation id. The first request with
// a given command (its row of the command table) and operation id runs; a repetition with the same params
// gets that very outcome without running again, whether the first is still
// running or already finished; a repetition with other params is a
// conflict. Nothing here is persisted: a restarted owner knows no earlier
// operation.
namespace launcher_core::owner_server {

using protocol::CoreError;

// The result of an admitted operation as stored and replayed.
struct OperationOutcome {
  struct Success {
    json::Value data;
    friend bool operator==(const Success&, const Success&) = default;
  };
  struct Failure {
    CoreError error;
    friend bool operator==(const Failure&, const Failure&) = default;
  };
  // Ended without an outcome (its task was stopped); answered as
  // `Cancelled` {operation id}.
  struct Abandoned {
    std::string operation_id;
    friend bool operator==(const Abandoned&, const Abandoned&) = default;
  };
  std::variant<Success, Failure, Abandoned> value;
  friend bool operator==(const OperationOutcome&, const OperationOutcome&) = default;
};

// Where the running operation publishes its outcome, once, to any number
// of waiting requests.
using OutcomeChannel = std::shared_ptr<async::OneShot<OperationOutcome>>;

class AdmissionTable;

// The right (and the duty) to run an admitted operation: finish it with
// the outcome. A ticket dropped unfinished abandons the operation: its
// waiters get `Abandoned` and the key may be used again. Move-only.
class AdmissionTicket {
 public:
  AdmissionTicket(AdmissionTicket&& other) noexcept;
  AdmissionTicket& operator=(AdmissionTicket&&) = delete;
  AdmissionTicket(const AdmissionTicket&) = delete;
  ~AdmissionTicket();

  // Stores the outcome among the completed operations, then hands it to
  // every waiting request. Stored before any reply is written, so even a
  // reply that cannot be written leaves it for the next repetition.
  void finish(OperationOutcome outcome) &&;

 private:
  friend class AdmissionTable;
  AdmissionTicket(std::shared_ptr<AdmissionTable> table, std::size_t command, std::string operation_id,
                  Fingerprint fingerprint, OutcomeChannel channel);

  std::shared_ptr<AdmissionTable> table_;
  std::size_t command_ = 0;
  std::string operation_id_;
  Fingerprint fingerprint_ = 0;
  OutcomeChannel channel_;
};

struct AdmissionDecision {
  // Run it, then finish the ticket.
  struct New {
    AdmissionTicket ticket;
  };
  // The same operation runs elsewhere: wait for its outcome.
  struct InFlight {
    OutcomeChannel channel;
  };
  // The same operation finished: reply this.
  struct Completed {
    OperationOutcome outcome;
  };
  // The key is taken by a request with other params.
  struct Conflict {};
  std::variant<New, InFlight, Completed, Conflict> value;
};

// One per owner, shared by every connection (std::shared_ptr). One mutex
// guards the running and the completed operations; it is held for the
// lookups, the insertion, the observer call and the move to completed,
// never while an operation runs.
class AdmissionTable : public std::enable_shared_from_this<AdmissionTable> {
 public:
  static constexpr std::size_t kCompletedKept = 500;

  // `observer` (may be empty) is called under the table's lock for every
  // newly admitted operation.
  [[nodiscard]] static std::shared_ptr<AdmissionTable> create(api::AdmissionObserver observer = {},
                                                              std::size_t completed_kept = kCompletedKept);
  AdmissionTable(const AdmissionTable&) = delete;
  AdmissionTable& operator=(const AdmissionTable&) = delete;

  [[nodiscard]] AdmissionDecision admit(const command_table::CommandRow& row, std::string_view operation_id,
                                        Fingerprint fingerprint);

  // For tests and diagnostics.
  [[nodiscard]] std::size_t completed_count() const;

 private:
  friend class AdmissionTicket;
  AdmissionTable(api::AdmissionObserver observer, std::size_t completed_kept)
      : observer_(std::move(observer)), completed_kept_(completed_kept) {}

  using Key = std::pair<std::size_t, std::string>;  // (the command's row index, operation id)
  struct KeyHash {
    std::size_t operator()(const Key& key) const;
  };
  struct Running {
    OutcomeChannel channel;
    Fingerprint fingerprint = 0;
  };
  struct Completed {
    Key key;
    Fingerprint fingerprint = 0;
    OperationOutcome outcome;
  };

  void complete(Key key, Fingerprint fingerprint, const OperationOutcome& outcome);
  void forget(const Key& key);

  api::AdmissionObserver observer_;
  const std::size_t completed_kept_;
  mutable std::mutex mutex_;
  std::unordered_map<Key, Running, KeyHash> in_flight_;
  std::deque<Completed> completed_;  // oldest first
};

// The reply a request gets for an outcome: the value, its failure, or
// `Cancelled` {operation id} for an abandoned one.
[[nodiscard]] std::expected<json::Value, CoreError> outcome_reply(const OperationOutcome& outcome);

}  // namespace launcher_core::owner_server
