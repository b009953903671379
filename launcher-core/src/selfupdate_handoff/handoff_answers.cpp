/*
 * Answers the two hand-off commands from records read afresh on each call. `journal_awaits_ping`
 * builds the ping that a probing journal expects from its bound child and compares it with
 * `health_ping_matches`. `activation_proof_answer` checks, in this order, that the journal exists,
 * its state, its bound child and the discovery record's epoch. Only then does it check whether the
 * caller is the bound pid, and each miss becomes a `NotImplemented` or `InvalidArgument` error.
 */
#include "selfupdate_handoff/handoff_answers.hpp"

#include <fmt/format.h>

#include <string>

#include "command_table/self_update_commands.hpp"
#include "discovery/discovery_file.hpp"
#include "json/json.hpp"
#include "selfupdate_records/digest_checks.hpp"
#include "selfupdate_records/record_validation.hpp"

namespace launcher_core::selfupdate_handoff {

namespace {

// Every refusal except the wrong-pid one carries the activation-status command name and the same
// work order; only the message differs.
protocol::CoreError nothing_to_prove(std::string message) {
  return protocol::CoreError::NotImplemented{std::string(command_table::SelfUpdateActivationStatus::name), "plan_18",
                                             std::move(message)};
}

// The epoch of the discovery record in the root, or why there is none.
protocol::SelfUpdateResult<std::string> discovery_epoch_of(platform::FileSystem& fs, const std::string& root) {
  auto bytes = discovery::read_discovery_bytes(fs, root);
  if (!bytes) return std::unexpected(nothing_to_prove("winner has not published discovery"));
  // A missing file, text that is not JSON and an epoch that is absent or not a string (a number,
  // say) each give their own message.
  auto record = json::from_text<json::Value>(*bytes);
  if (!record) return std::unexpected(nothing_to_prove("winner discovery is unreadable"));
  const json::Value* epoch = record->find("epoch");
  if (epoch == nullptr || epoch->if_string() == nullptr) {
    return std::unexpected(nothing_to_prove("winner discovery carries no epoch"));
  }
  return *epoch->if_string();
}

}  // namespace

bool health_ping_matches(const protocol::HealthPing& expected, const protocol::HealthPing& received) {
  // Only the nonce is compared in constant time; the other fields use plain equality, and the
  // operation id is checked first.
  return received.operation_id == expected.operation_id &&
         selfupdate_records::bytes_eq_constant_time(received.nonce, expected.nonce) &&
         received.build_identity == expected.build_identity && received.version == expected.version &&
         received.pid == expected.pid;
}

bool journal_awaits_ping(platform::FileSystem& fs, const selfupdate_records::SelfUpdateLayout& layout,
                         std::uint64_t now, const protocol::HealthPing& ping) {
  auto journal = selfupdate_records::journal_read(fs, layout, now);
  // A read error and an absent journal both give false, so a ping never passes against a journal
  // that cannot be read.
  if (!journal || !*journal) return false;
  const selfupdate_records::SelfUpdateJournal& read = **journal;
  // A journal in any other state, or for another operation, rejects the ping before the bound
  // child is looked up.
  if (read.state_word() != selfupdate_records::JournalState::probing || read.operation_id != ping.operation_id)
    return false;
  const auto bound = selfupdate_records::journal_bound_child(read);
  if (!bound) return false;
  // The expected ping comes wholly from the journal. For example, a journal for operation "op"
  // that binds pid 4242 with nonce N accepts only a ping carrying "op", N, its target build and
  // version, and 4242.
  const protocol::HealthPing expected{read.operation_id, bound->nonce, read.target_build_identity, read.target_version,
                                      bound->pid};
  return health_ping_matches(expected, ping);
}

protocol::SelfUpdateResult<protocol::ActivationProof> activation_proof_answer(
    platform::FileSystem& fs, const selfupdate_records::SelfUpdateLayout& layout, std::uint64_t now,
    std::uint32_t own_pid) {
  auto journal = selfupdate_records::journal_read(fs, layout, now);
  if (!journal) return std::unexpected(std::move(journal.error()));
  // An absent journal is a NotImplemented answer, while a read failure keeps the reader's own
  // error.
  if (!*journal) return std::unexpected(nothing_to_prove("no self-update journal to prove"));
  const selfupdate_records::SelfUpdateJournal& read = **journal;
  auto state = selfupdate_records::journal_state_parse(read);
  if (!state) return std::unexpected(std::move(state.error()));
  if (*state != selfupdate_records::JournalState::stabilizing &&
      *state != selfupdate_records::JournalState::activation_complete) {
    // For example, a "probing" journal answers "self-update has nothing to prove (state
    // 'probing')", using the raw state text.
    return std::unexpected(nothing_to_prove(fmt::format("self-update has nothing to prove (state '{}')", read.state)));
  }
  const auto bound = selfupdate_records::journal_bound_child(read);
  if (!bound) return std::unexpected(nothing_to_prove(std::string(kActivationRetired)));
  auto epoch = discovery_epoch_of(fs, layout.root);
  if (!epoch) return std::unexpected(std::move(epoch.error()));
  // The pid is checked after the discovery read. A non-winner whose root has no usable discovery
  // record therefore gets the discovery error, not InvalidArgument.
  if (bound->pid != own_pid) {
    return std::unexpected(
        protocol::CoreError::InvalidArgument{std::string(command_table::SelfUpdateActivationStatus::name),
                                             "activation proof serves only from the bound winner"});
  }
  // `own_pid` equals the bound pid at this point, and the state is the journal's raw text.
  return protocol::ActivationProof{read.state, read.operation_id, bound->nonce, read.target_build_identity,
                                   own_pid,    std::move(*epoch)};
}

}  // namespace launcher_core::selfupdate_handoff
