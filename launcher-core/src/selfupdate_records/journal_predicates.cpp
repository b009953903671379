/*
 * Read-only predicates over journals, activation proofs and process identities. None of them
 * returns an error: a failed read counts as false or none. journal_finalized is the base test;
 * journal_activation_settled and committed_journal_reread build on it.
 */
#include "selfupdate_records/journal_predicates.hpp"

#include "selfupdate_records/digest_checks.hpp"
#include "selfupdate_records/record_store.hpp"

namespace launcher_core::selfupdate_records {

bool activation_proof_matches(const ExpectedActivation& expected, const protocol::ActivationProof& proof) {
  // All the conditions must hold. Only the nonce is compared in constant time, and a missing owner
  // epoch fails before its value is looked at.
  return proof.operation_id == expected.operation_id && proof.build_identity == expected.build_identity &&
         bytes_eq_constant_time(proof.nonce, expected.nonce) && proof.owner_pid == expected.owner_pid &&
         expected.owner_epoch && *expected.owner_epoch == proof.owner_epoch;
}

bool activation_proof_settled(const ExpectedActivation& expected, const protocol::ActivationProof& proof) {
  return proof.state == "activation_complete" && activation_proof_matches(expected, proof);
}

bool journal_activation_settled(platform::FileSystem& fs, const SelfUpdateLayout& layout,
                                const SelfUpdateJournal& journal) {
  // The pointer file is read only for a journal that is already finalized.
  if (!journal_finalized(journal)) return false;
  auto pointer = generation_pointer_read(fs, layout);
  // A pointer that cannot be read, or is absent, counts as not settled.
  if (!pointer || !*pointer) return false;
  return (*pointer)->active.build_identity == journal.target_build_identity;
}

bool journal_finalized(const SelfUpdateJournal& journal) {
  return journal.state_word() == JournalState::activation_complete && !journal_bound_child(journal);
}

std::optional<SelfUpdateJournal> committed_journal_reread(const platform::Services& services,
                                                          const SelfUpdateLayout& layout,
                                                          std::string_view operation_id) {
  auto journal = journal_read(services.files, layout, unix_seconds_now(services.clock));
  // A read error and an absent journal both give none.
  if (!journal || !*journal) return std::nullopt;
  if ((*journal)->operation_id != operation_id || !journal_finalized(**journal)) return std::nullopt;
  return std::move(**journal);
}

bool journal_in_flight_binds(std::string_view operation_id, const BoundChild& expected,
                             const SelfUpdateJournal& journal) {
  const auto state = journal.state_word();
  // Any other state, including "activation_complete", is not in flight.
  if (state != JournalState::probing && state != JournalState::handoff_pending && state != JournalState::stabilizing) {
    return false;
  }
  if (journal.operation_id != operation_id) return false;
  const auto bound = journal_bound_child(journal);
  return bound && bound_child_matches(*bound, expected.pid, expected.identity, expected.nonce);
}

bool journal_moved_on(std::string_view operation_id, std::uint64_t updated_at, const SelfUpdateJournal& journal) {
  // The same operation with another `updated_at` still counts as moved on.
  return journal.operation_id != operation_id || journal.updated_at != updated_at;
}

bool process_identity_equals(std::string_view expected_boot_identity, std::uint64_t expected_start_nanos,
                             const ProcessIdentity& observed) {
  // The expected start is widened to 128 bits before the comparison, so an observed start above
  // 2^64−1 never equals it.
  return observed.process_start_time_nanos == static_cast<instances::Nanos128>(expected_start_nanos) &&
         observed.boot_identity == expected_boot_identity;
}

}  // namespace launcher_core::selfupdate_records
