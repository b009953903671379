/*
 * Keeps the owner's table of operations, keyed by command row index and operation id, together
 * with the move-only tickets that end each admitted run. admit hands out a ticket only for a key
 * found neither running nor among the kept completions. A ticket then either finishes, which moves
 * its key from in_flight_ to completed_ and publishes the outcome, or is destroyed unfinished,
 * which erases the key and publishes Abandoned. Tickets hold the table by shared_ptr, so the table
 * lives as long as any ticket it issued.
 */
#include "owner_server/operation_admission.hpp"

#include <functional>

namespace launcher_core::owner_server {

std::size_t AdmissionTable::KeyHash::operator()(const Key& key) const {
  const std::size_t a = std::hash<std::size_t>{}(key.first);
  const std::size_t b = std::hash<std::string>{}(key.second);
  return a ^ (b + 0x9e3779b97f4a7c15ull + (a << 6) + (a >> 2));
}

std::shared_ptr<AdmissionTable> AdmissionTable::create(api::AdmissionObserver observer, std::size_t completed_kept) {
  return std::shared_ptr<AdmissionTable>(new AdmissionTable(std::move(observer), completed_kept));
}

AdmissionDecision AdmissionTable::admit(const command_table::CommandRow& row, std::string_view operation_id,
                                        Fingerprint fingerprint) {
  Key key{row.index, std::string(operation_id)};
  std::lock_guard lock(mutex_);
  if (auto it = in_flight_.find(key); it != in_flight_.end()) {
    if (it->second.fingerprint != fingerprint) return {AdmissionDecision::Conflict{}};
    return {AdmissionDecision::InFlight{it->second.channel}};
  }
  // A linear scan over at most completed_kept_ entries (500 by default), done only after the
  // running operations were searched.
  for (const Completed& done : completed_) {
    if (done.key != key) continue;
    if (done.fingerprint != fingerprint) return {AdmissionDecision::Conflict{}};
    return {AdmissionDecision::Completed{done.outcome}};
  }
  // The observer runs under mutex_ before anything is inserted, so if it throws the key stays
  // free.
  if (observer_) observer_(row, operation_id);
  auto channel = std::make_shared<async::OneShot<OperationOutcome>>();
  in_flight_.emplace(key, Running{channel, fingerprint});
  return {AdmissionDecision::New{
      AdmissionTicket(shared_from_this(), key.first, std::move(key.second), fingerprint, channel)}};
}

void AdmissionTable::complete(Key key, Fingerprint fingerprint, const OperationOutcome& outcome) {
  std::lock_guard lock(mutex_);
  in_flight_.erase(key);
  while (!completed_.empty() && completed_.size() >= completed_kept_) completed_.pop_front();
  if (completed_kept_ > 0) completed_.push_back(Completed{std::move(key), fingerprint, outcome});
}

void AdmissionTable::forget(const Key& key) {
  std::lock_guard lock(mutex_);
  in_flight_.erase(key);
}

std::size_t AdmissionTable::completed_count() const {
  std::lock_guard lock(mutex_);
  return completed_.size();
}

AdmissionTicket::AdmissionTicket(std::shared_ptr<AdmissionTable> table, std::size_t command, std::string operation_id,
                                 Fingerprint fingerprint, OutcomeChannel channel)
    : table_(std::move(table)),
      command_(command),
      operation_id_(std::move(operation_id)),
      fingerprint_(fingerprint),
      channel_(std::move(channel)) {}

AdmissionTicket::AdmissionTicket(AdmissionTicket&& other) noexcept
    : table_(std::move(other.table_)),
      command_(other.command_),
      operation_id_(std::move(other.operation_id_)),
      fingerprint_(other.fingerprint_),
      channel_(std::move(other.channel_)) {}

// The rvalue qualifier makes the caller give up the ticket. table_ is moved out first, so the
// destructor later finds it empty and does not also abandon the operation.
void AdmissionTicket::finish(OperationOutcome outcome) && {
  if (!table_) return;
  auto table = std::move(table_);
  table->complete({command_, operation_id_}, fingerprint_, outcome);
  // Published after the table's lock is released; a request arriving in
  // between finds the outcome among the completed ones.
  channel_->set(std::move(outcome));
}

// Runs only for a ticket that was never finished, such as one dropped when its coroutine stops. A
// moved-from ticket has no table and does nothing.
AdmissionTicket::~AdmissionTicket() {
  if (!table_) return;
  table_->forget({command_, operation_id_});
  channel_->set(OperationOutcome{OperationOutcome::Abandoned{operation_id_}});
}

std::expected<json::Value, CoreError> outcome_reply(const OperationOutcome& outcome) {
  if (const auto* success = std::get_if<OperationOutcome::Success>(&outcome.value)) return success->data;
  if (const auto* failure = std::get_if<OperationOutcome::Failure>(&outcome.value))
    return std::unexpected(failure->error);
  // Neither Success nor Failure leaves only Abandoned, so std::get cannot throw here.
  return std::unexpected(CoreError::Cancelled{std::get<OperationOutcome::Abandoned>(outcome.value).operation_id});
}

}  // namespace launcher_core::owner_server
