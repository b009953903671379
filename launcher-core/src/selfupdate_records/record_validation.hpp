#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/core_error.hpp"
#include "protocol/self_update_errors.hpp"
#include "selfupdate_records/commit_gate_records.hpp"
#include "selfupdate_records/launcher_generation_pointer.hpp"
#include "selfupdate_records/self_update_records.hpp"
#include "selfupdate_records/supervision_export_records.hpp"

// The rules every self-update record must meet before it is written and
// after it is read. The readers judge no values; these do, each check in a
// fixed order with the first failure returned, so the same record always
// answers the same message. A check never touches the disk.
namespace launcher_core::selfupdate_records {

using protocol::CoreError;
using protocol::SelfUpdateResult;
using Checked = std::expected<void, CoreError>;

// The journal's state word as a state of this build; any other text
// (another letter case included) is "self-update journal carries unknown
// state '<text>'".
[[nodiscard]] std::expected<JournalState, CoreError> journal_state_parse(const SelfUpdateJournal& journal);

// The probe child a journal is bound to: its pid, identity and the
// hand-off nonce, which only ever count together.
struct BoundChild {
  std::uint64_t pid = 0;
  ProcessIdentity identity;
  std::string nonce;
  friend bool operator==(const BoundChild&, const BoundChild&) = default;
};

// The bound child when all three values are present and the pid is not 0.
[[nodiscard]] std::optional<BoundChild> journal_bound_child(const SelfUpdateJournal& journal);

// True when the journal binds a child whose values a write accepts: the
// three present, the pid not 0, a boot identity of 1 to 256 bytes and a
// nonce of 64 lowercase hexadecimal digits. Anything else binds no
// process this program can have started.
[[nodiscard]] bool journal_binding_valid(const SelfUpdateJournal& journal);

// True when the bound child is exactly that pid, identity and nonce.
[[nodiscard]] bool bound_child_matches(const BoundChild& bound, std::uint64_t pid, const ProcessIdentity& identity,
                                       std::string_view nonce);

// A boot identity of 1 to 256 bytes.
[[nodiscard]] Checked child_process_identity_validate(const ProcessIdentity& identity);
[[nodiscard]] Checked journal_validate(const SelfUpdateJournal& journal);
[[nodiscard]] Checked generation_pointer_validate(const GenerationPointer& pointer);
[[nodiscard]] Checked recovery_metadata_validate(const RecoveryMetadata& metadata);
// A gate read back during an arbitration: the expected operation, a known
// winner word and a complete bound child. The claimant is not checked.
[[nodiscard]] Checked commit_gate_validate(const CommitGate& gate, std::string_view expected_operation_id);
// Schema 1 and an operation id; the children are not checked.
[[nodiscard]] Checked supervision_export_validate(const SupervisionExport& supervision);

// A gate for `winner` about the given child, with no claimant yet (pid 0,
// start 0, empty boot identity): the claimant is stamped just before the
// gate is published.
[[nodiscard]] CommitGate commit_gate_new(std::string_view winner, std::string_view operation_id,
                                         std::uint64_t child_pid, const ProcessIdentity& child_identity,
                                         std::string_view nonce);

}  // namespace launcher_core::selfupdate_records
