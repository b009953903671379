#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/services.hpp"
#include "protocol/self_update_contract.hpp"
#include "selfupdate_records/record_validation.hpp"
#include "selfupdate_records/self_update_layout.hpp"
#include "selfupdate_records/self_update_records.hpp"

// Small decisions several self-update steps take about the journal, a
// process identity or an activation proof. They read and compare; they
// write nothing (beyond the evidence copy a journal read keeps) and never
// fail: whatever cannot be read counts as false, or none.
namespace launcher_core::selfupdate_records {

// What an activation proof is compared with.
struct ExpectedActivation {
  std::string operation_id;
  std::string nonce;
  std::string build_identity;
  std::optional<std::string> owner_epoch;  // a proof never matches without one
  std::uint64_t owner_pid = 0;
  friend bool operator==(const ExpectedActivation&, const ExpectedActivation&) = default;
};

// The operation, the build identity, the owner pid and the epoch equal, the
// nonce equal in constant time. The proof's state is not looked at.
[[nodiscard]] bool activation_proof_matches(const ExpectedActivation& expected, const protocol::ActivationProof& proof);
// A match whose state is exactly "activation_complete".
[[nodiscard]] bool activation_proof_settled(const ExpectedActivation& expected, const protocol::ActivationProof& proof);

// The journal's operation finished its activation (state
// "activation_complete", no child bound any more) and the pointer's active
// generation is its target.
[[nodiscard]] bool journal_activation_settled(platform::FileSystem& fs, const SelfUpdateLayout& layout,
                                              const SelfUpdateJournal& journal);

// A finalized commit: "activation_complete" with no child bound any more
// (a partial binding binds none).
[[nodiscard]] bool journal_finalized(const SelfUpdateJournal& journal);

// The journal read now when it names the operation and is its finalized
// commit; none otherwise.
[[nodiscard]] std::optional<SelfUpdateJournal> committed_journal_reread(const platform::Services& services,
                                                                        const SelfUpdateLayout& layout,
                                                                        std::string_view operation_id);

// The operation is in flight ("probing", "handoff_pending" or
// "stabilizing") and binds exactly the expected child.
[[nodiscard]] bool journal_in_flight_binds(std::string_view operation_id, const BoundChild& expected,
                                           const SelfUpdateJournal& journal);

// The journal is no longer the one seen: another operation, or another
// `updated_at`.
[[nodiscard]] bool journal_moved_on(std::string_view operation_id, std::uint64_t updated_at,
                                    const SelfUpdateJournal& journal);

// The observed process is the expected one: the same boot identity and the
// same start time (an observed start beyond 64 bits never is).
[[nodiscard]] bool process_identity_equals(std::string_view expected_boot_identity, std::uint64_t expected_start_nanos,
                                           const ProcessIdentity& observed);

}  // namespace launcher_core::selfupdate_records
