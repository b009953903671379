/*
 * Probes tell whether the owner named in the data root's discovery record is the expected
 * activated winner. Either probe first requires that the record's pid is the expected owner and
 * that the live process there has the given identity. An unbound winner is then asked for its
 * activation proof, which is matched with the record's epoch substituted. A bound holder is
 * instead asked for a snapshot carrying that same epoch and no pending recovery barrier. Every
 * failure, including an unreadable record or a failed request, gives false or none rather than an
 * error.
 */
#include "selfupdate_handoff/activation_probes.hpp"

#include "command_table/self_update_commands.hpp"
#include "command_table/snapshot_commands.hpp"
#include "discovery/discovery_record.hpp"
#include "json/json.hpp"
#include "owner_client/client_limits.hpp"
#include "selfupdate_handoff/owner_line_client.hpp"
#include "selfupdate_records/journal_predicates.hpp"

namespace launcher_core::selfupdate_handoff {

namespace {

// The record names the expected owner, and that owner is the process
// identified.
bool record_names(const HandoffProcessOps& processes, const discovery::IpcInfo& record, std::uint64_t owner_pid,
                  const ProcessIdentity& identity) {
  // The expected pid is narrowed first, then the live identity of that pid must equal the given
  // one, so another process now holding the same pid fails.
  if (record.pid != pid_within_32_bits(owner_pid)) return false;
  const auto now = processes.identity(record.pid);
  return now && *now == identity;
}

std::optional<protocol::ActivationProof> proof_of(const discovery::IpcInfo& record, std::chrono::nanoseconds timeout) {
  // The activation-status command takes empty parameters; the answer is decoded as an
  // ActivationProof, or none.
  return owner_call_once<command_table::SelfUpdateActivationStatus>(record, {}, timeout);
}

}  // namespace

bool activation_status_query(const HandoffProcessOps& processes, const discovery::IpcInfo& record,
                             const selfupdate_records::ExpectedActivation& expected,
                             const ProcessIdentity& owner_identity, std::chrono::nanoseconds timeout) {
  if (!record_names(processes, record, expected.owner_pid, owner_identity)) return false;
  // A copy is taken, so the caller's expectation is unchanged, and the proof is checked against
  // the epoch the owner currently advertises.
  selfupdate_records::ExpectedActivation with_record_epoch = expected;
  with_record_epoch.owner_epoch = record.epoch;
  const auto proof = proof_of(record, timeout);
  return proof && selfupdate_records::activation_proof_matches(with_record_epoch, *proof);
}

bool bound_holder_serves_snapshot(const discovery::IpcInfo& record, std::chrono::nanoseconds timeout) {
  // Read as a plain value, not as this build's snapshot record: a newer
  // generation's snapshot may carry settings or fields this build does not
  // know, and it serves all the same. A snapshot of a busy owner is larger
  // than an activation proof.
  auto snapshot =
      owner_request_once(record, command_table::Snapshot::name, owner_client::params_value<command_table::Snapshot>({}),
                         timeout, owner_client::kAnswerLineLimit + 1);
  if (!snapshot) return false;
  const json::Value* epoch = snapshot->find("epoch");
  // The snapshot's epoch must be a string equal to the record's epoch; a missing or non-string
  // epoch also fails.
  if (epoch == nullptr || epoch->if_string() == nullptr || *epoch->if_string() != record.epoch) return false;
  const json::Value* barrier = snapshot->find("recovery_barrier");
  // An absent barrier counts as serving. A present one must be an array and empty; any entry or
  // other type gives false.
  if (barrier == nullptr) return true;
  return barrier->if_array() != nullptr && barrier->if_array()->empty();
}

bool winner_endpoint_probe(const HandoffProcessOps& processes, platform::FileSystem& fs, const std::string& data_root,
                           const selfupdate_records::ExpectedActivation& expected,
                           const ProcessIdentity& bound_identity, WinnerBinding binding,
                           std::chrono::nanoseconds timeout) {
  auto record = discovery::read_discovery(fs, data_root);
  // A record with an empty epoch is refused before any request, since both probes compare against
  // that epoch.
  if (!record || record->epoch.empty()) return false;
  if (binding == WinnerBinding::unbound) {
    return activation_status_query(processes, *record, expected, bound_identity, timeout);
  }
  // The bound path checks identity and snapshot only, with no activation proof.
  return record_names(processes, *record, expected.owner_pid, bound_identity) &&
         bound_holder_serves_snapshot(*record, timeout);
}

std::optional<protocol::ActivationProof> fetch_activation_proof(platform::FileSystem& fs, const std::string& data_root,
                                                                std::chrono::nanoseconds timeout) {
  auto record = discovery::read_discovery(fs, data_root);
  if (!record) return std::nullopt;
  // The record's pid and identity are not checked here, so the proof comes from whichever owner
  // the record names.
  return proof_of(*record, timeout);
}

}  // namespace launcher_core::selfupdate_handoff
