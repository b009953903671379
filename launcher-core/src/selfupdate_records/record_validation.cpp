/*
 * Checks the values of the self-update records without touching the disk. Journal, recovery
 * metadata, gate and supervision failures are self-update refusals made through refuse();
 * generation pointer failures are pointer refusals instead. From the parsed state, the journal
 * check decides whether the pid, identity and nonce triple must be complete or may be absent, and
 * journal_bound_child is its one definition of complete. commit_gate_new builds the gate that
 * commit_gate_validate judges once it is read back.
 */
#include "selfupdate_records/record_validation.hpp"

#include <fmt/format.h>

#include <utility>

#include "selfupdate_records/digest_checks.hpp"

namespace launcher_core::selfupdate_records {
namespace {

// The longest boot identity a record may carry.
constexpr std::size_t kBootIdentityMaxBytes = 256;

std::unexpected<CoreError> refuse(std::string message) {
  return std::unexpected(protocol::self_update_refusal(std::move(message)));
}

// A named text of a record, for the checks that go key by key in order.
struct Named {
  // `value` is a reference into the record, so a Named list must not outlive the record it is
  // built from; it lets one loop test several fields and name the failing one by key.
  std::string_view key;
  const std::string& value;
};

bool requires_bound_child(JournalState state) {
  // These three states demand the full triple in journal_validate; every other state allows either
  // no triple or a full one.
  return state == JournalState::probing || state == JournalState::handoff_pending || state == JournalState::stabilizing;
}

Checked check_slot(std::string_view key, const GenerationSlot& slot) {
  // Used for both slots, with `key` naming the one that failed: an empty active path, for example,
  // gives "generation pointer active path must not be empty".
  if (slot.generation_path.empty()) {
    return std::unexpected(protocol::pointer_refusal(fmt::format("generation pointer {} path must not be empty", key)));
  }
  if (!is_lower_hex_64(slot.build_identity)) {
    return std::unexpected(
        protocol::pointer_refusal(fmt::format("generation pointer {} identity is not a digest", key)));
  }
  return {};
}

}  // namespace

std::expected<JournalState, CoreError> journal_state_parse(const SelfUpdateJournal& journal) {
  if (auto state = journal.state_word()) return *state;
  return std::unexpected(
      protocol::self_update_refusal(fmt::format("self-update journal carries unknown state '{}'", journal.state)));
}

std::optional<BoundChild> journal_bound_child(const SelfUpdateJournal& journal) {
  // A pid of 0 counts as absent, so a journal with pid 0, an identity and a nonce has no bound
  // child even though all three fields are set.
  if (!journal.child_pid || *journal.child_pid == 0 || !journal.child_process_identity || !journal.nonce) {
    return std::nullopt;
  }
  return BoundChild{*journal.child_pid, *journal.child_process_identity, *journal.nonce};
}

bool journal_binding_valid(const SelfUpdateJournal& journal) {
  const auto bound = journal_bound_child(journal);
  // Besides presence, the boot identity's length and the nonce's form are checked; a nonce with
  // uppercase hex digits, for example, makes the binding invalid.
  return bound && child_process_identity_validate(bound->identity) && is_lower_hex_64(bound->nonce);
}

bool bound_child_matches(const BoundChild& bound, std::uint64_t pid, const ProcessIdentity& identity,
                         std::string_view nonce) {
  return bound.pid == pid && bound.identity == identity && bound.nonce == nonce;
}

Checked child_process_identity_validate(const ProcessIdentity& identity) {
  // Bounded to 1 to 256 bytes; a 257-byte boot identity is refused here just as an empty one is.
  if (identity.boot_identity.empty() || identity.boot_identity.size() > kBootIdentityMaxBytes) {
    return refuse("child process identity carries an empty boot identity");
  }
  return {};
}

Checked journal_validate(const SelfUpdateJournal& journal) {
  // Checks run in order: schema, operation id, state word, the three digests, the five texts,
  // parent pid, identity, nonce, then the triple's completeness; a journal breaking several rules
  // reports the earliest.
  if (journal.schema_version != 1) {
    return refuse(fmt::format("self-update journal schema_version must be 1, got {}", journal.schema_version));
  }
  if (journal.operation_id.empty()) return refuse("self-update journal operation_id must not be empty");
  auto state = journal_state_parse(journal);
  if (!state) return std::unexpected(state.error());
  for (const Named digest : {Named{"artifact_digest", journal.artifact_digest},
                             Named{"source_build_identity", journal.source_build_identity},
                             Named{"target_build_identity", journal.target_build_identity}}) {
    if (!is_lower_hex_64(digest.value)) {
      return refuse(fmt::format("self-update journal {} is not a lowercase sha256 hex digest", digest.key));
    }
  }
  for (const Named text :
       {Named{"source_version", journal.source_version}, Named{"target_version", journal.target_version},
        Named{"source_generation_path", journal.source_generation_path},
        Named{"target_generation_path", journal.target_generation_path},
        Named{"active_pointer_path", journal.active_pointer_path}}) {
    if (text.value.empty()) return refuse(fmt::format("self-update journal {} must not be empty", text.key));
  }
  if (journal.parent_pid == 0) return refuse("self-update journal parent_pid must be nonzero");
  // The identity and nonce are checked whenever present, even in states that need no bound child.
  if (journal.child_process_identity) {
    if (auto checked = child_process_identity_validate(*journal.child_process_identity); !checked) return checked;
  }
  if (journal.nonce && !is_lower_hex_64(*journal.nonce)) {
    return refuse("self-update journal nonce is not 64 lowercase hex");
  }
  // A pid of 0 names no process: with it the triple is partial, never
  // complete and never empty.
  const bool complete = journal_bound_child(journal).has_value();
  const bool empty = !journal.child_pid && !journal.child_process_identity && !journal.nonce;
  if (requires_bound_child(*state)) {
    if (!complete) {
      return refuse(
          fmt::format("self-update journal state '{}' requires a complete bound child triple", journal.state));
    }
  } else if (!complete && !empty) {
    return refuse("self-update journal carries a partial bound child triple");
  }
  return {};
}

Checked generation_pointer_validate(const GenerationPointer& pointer) {
  // Schema first, then the active slot, then last known good; only the first slot failure is
  // reported.
  if (pointer.schema != 1) {
    return std::unexpected(
        protocol::pointer_refusal(fmt::format("generation pointer schema must be {}, got {}", 1, pointer.schema)));
  }
  if (auto checked = check_slot("active", pointer.active); !checked) return checked;
  return check_slot("last_known_good", pointer.last_known_good);
}

Checked recovery_metadata_validate(const RecoveryMetadata& metadata) {
  if (metadata.schema != 1) {
    return refuse(fmt::format("recovery metadata schema must be {}, got {}", 1, metadata.schema));
  }
  // Same field order as the journal's matching checks, but with no state word and no bound child
  // to judge.
  if (metadata.operation_id.empty() || metadata.channel.empty()) {
    return refuse("recovery metadata operation/channel must not be empty");
  }
  for (const Named digest : {Named{"artifact_digest", metadata.artifact_digest},
                             Named{"source_build_identity", metadata.source_build_identity},
                             Named{"target_build_identity", metadata.target_build_identity}}) {
    if (!is_lower_hex_64(digest.value)) return refuse(fmt::format("recovery metadata {} is not a digest", digest.key));
  }
  for (const Named text :
       {Named{"source_version", metadata.source_version}, Named{"target_version", metadata.target_version},
        Named{"source_generation_path", metadata.source_generation_path},
        Named{"target_generation_path", metadata.target_generation_path},
        Named{"active_pointer_path", metadata.active_pointer_path}}) {
    if (text.value.empty()) return refuse(fmt::format("recovery metadata {} must not be empty", text.key));
  }
  return {};
}

Checked commit_gate_validate(const CommitGate& gate, std::string_view expected_operation_id) {
  // The operation is checked first, so a gate of another operation is refused before its winner
  // word is parsed as a GateWinner.
  if (gate.operation_id != expected_operation_id) return refuse("commit gate names a different operation");
  if (!json::from_word<GateWinner>(gate.winner)) {
    return refuse("commit gate winner must be commit, terminate, or finalize");
  }
  // A gate's triple is judged by a nonzero pid, a non-empty boot identity and a 64-hex nonce; the
  // boot identity's 256-byte bound is not applied here.
  if (gate.child_pid == 0 || gate.boot_identity.empty() || !is_lower_hex_64(gate.nonce)) {
    return refuse("commit gate carries an incomplete bound triple");
  }
  return {};
}

Checked supervision_export_validate(const SupervisionExport& supervision) {
  // A wrong schema and a missing id share the message the reader uses for unparsable bytes.
  if (supervision.schema != 1 || supervision.operation_id.empty()) return refuse("supervision export is malformed");
  return {};
}

CommitGate commit_gate_new(std::string_view winner, std::string_view operation_id, std::uint64_t child_pid,
                           const ProcessIdentity& child_identity, std::string_view nonce) {
  // The child's start time and boot identity are copied out of its identity into the gate's own
  // fields; nothing is validated here, and commit_gate_validate judges the gate once it is read
  // back.
  CommitGate gate;
  gate.winner = winner;
  gate.operation_id = operation_id;
  gate.child_pid = child_pid;
  gate.process_start_time_nanos = child_identity.process_start_time_nanos;
  gate.boot_identity = child_identity.boot_identity;
  gate.nonce = nonce;
  return gate;
}

}  // namespace launcher_core::selfupdate_records
