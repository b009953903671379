#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "instances/process_identity_record.hpp"
#include "json/json.hpp"

// `self-update-journal.json` in the data root: follows one self-update operation
// from staging to its end, and `self-update-recovery.json` beside it: what an
// applied update changed, for recovery and rollback. The readers judge no
// values; the self-update checks them before every write and after reading.
namespace launcher_core::selfupdate_records {

using instances::ProcessIdentity;

enum class JournalState {
  idle,
  staged,
  probing,
  handoff_pending,
  stabilizing,
  activation_complete,
  rollback_pending,
  rolled_back,
};

// clang-format off
constexpr auto json_words(json::Tag<JournalState>) {
  return std::array<std::pair<std::string_view, JournalState>, 8>{{
      {"idle", JournalState::idle},
      {"staged", JournalState::staged},
      {"probing", JournalState::probing},
      {"handoff_pending", JournalState::handoff_pending},
      {"stabilizing", JournalState::stabilizing},
      {"activation_complete", JournalState::activation_complete},
      {"rollback_pending", JournalState::rollback_pending},
      {"rolled_back", JournalState::rolled_back},
  }};
}
// clang-format on

struct SelfUpdateJournal {
  std::uint32_t schema_version = 1;
  std::string operation_id;
  // A `JournalState` word; kept as text so that a journal with a word this
  // build does not know still reads and can be preserved for inspection.
  std::string state;
  std::string source_version;
  std::string target_version;
  std::string artifact_digest;
  std::string source_build_identity;
  std::string target_build_identity;
  std::string source_generation_path;
  std::string target_generation_path;
  std::string active_pointer_path;
  std::uint64_t parent_pid = 0;
  // The bound child triple: the probe child the handoff is bound to and the
  // handoff's nonce. The identity is stored with 64-bit nanoseconds.
  std::optional<std::uint64_t> child_pid;
  std::optional<ProcessIdentity> child_process_identity;
  std::optional<std::string> nonce;
  std::uint64_t updated_at = 0;  // Unix seconds
  std::optional<std::string> failure_reason;

  // The state as a word of this build, or none.
  [[nodiscard]] std::optional<JournalState> state_word() const { return json::from_word<JournalState>(state); }
  friend bool operator==(const SelfUpdateJournal&, const SelfUpdateJournal&) = default;
};

// No key is ever left out on write; the optional ones are `null` when none
// and may be missing on read or left off the end of the array form.
// clang-format off
constexpr auto json_record(json::Tag<SelfUpdateJournal>) {
  namespace j = json;
  using R = SelfUpdateJournal;
  return j::record<R>(
      "SelfUpdateJournal", j::field("schema_version", &R::schema_version),
      j::field("operation_id", &R::operation_id), j::field("state", &R::state),
      j::field("source_version", &R::source_version), j::field("target_version", &R::target_version),
      j::field("artifact_digest", &R::artifact_digest),
      j::field("source_build_identity", &R::source_build_identity),
      j::field("target_build_identity", &R::target_build_identity),
      j::field("source_generation_path", &R::source_generation_path),
      j::field("target_generation_path", &R::target_generation_path),
      j::field("active_pointer_path", &R::active_pointer_path), j::field("parent_pid", &R::parent_pid),
      j::field("child_pid", &R::child_pid).defaulted(),
      j::field<instances::OptionalChildProcessIdentityCodec>("child_process_identity", &R::child_process_identity)
          .defaulted(),
      j::field("nonce", &R::nonce).defaulted(), j::field("updated_at", &R::updated_at),
      j::field("failure_reason", &R::failure_reason).defaulted());
}
// clang-format on

struct RecoveryMetadata {
  std::uint32_t schema = 1;
  std::string operation_id;
  std::string channel;
  std::string source_version;
  std::string target_version;
  std::string artifact_digest;
  std::string source_build_identity;
  std::string target_build_identity;
  std::string source_generation_path;
  std::string target_generation_path;
  std::string active_pointer_path;
  std::uint64_t created_at = 0;  // Unix seconds; the journal's `updated_at` then
  friend bool operator==(const RecoveryMetadata&, const RecoveryMetadata&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<RecoveryMetadata>) {
  namespace j = json;
  using R = RecoveryMetadata;
  return j::record<R>("RecoveryMetadata", j::field("schema", &R::schema), j::field("operation_id", &R::operation_id),
                      j::field("channel", &R::channel), j::field("source_version", &R::source_version),
                      j::field("target_version", &R::target_version),
                      j::field("artifact_digest", &R::artifact_digest),
                      j::field("source_build_identity", &R::source_build_identity),
                      j::field("target_build_identity", &R::target_build_identity),
                      j::field("source_generation_path", &R::source_generation_path),
                      j::field("target_generation_path", &R::target_generation_path),
                      j::field("active_pointer_path", &R::active_pointer_path),
                      j::field("created_at", &R::created_at));
}
// clang-format on

// The journal of the operation `metadata` describes, in `state`: its id,
// versions, digest, identities and paths as the metadata names them, with
// no child, nonce or failure reason. The apply writes it "staged"; a
// recovery that cannot read the journal rebuilds it from the metadata.
[[nodiscard]] SelfUpdateJournal journal_of_operation(const RecoveryMetadata& metadata, std::string state,
                                                     std::uint64_t parent_pid, std::uint64_t updated_at);

[[nodiscard]] std::string self_update_journal_write_json(const SelfUpdateJournal& journal);
[[nodiscard]] json::Result<SelfUpdateJournal> self_update_journal_read_json(std::string_view text);
[[nodiscard]] std::string recovery_metadata_write_json(const RecoveryMetadata& metadata);
[[nodiscard]] json::Result<RecoveryMetadata> recovery_metadata_read_json(std::string_view text);

}  // namespace launcher_core::selfupdate_records
