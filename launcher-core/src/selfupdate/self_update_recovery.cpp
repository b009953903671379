#include "selfupdate/self_update_recovery.hpp"

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "selfupdate/generation_verify.hpp"
#include "selfupdate/handoff_window_recovery.hpp"
#include "selfupdate/journal_predicates.hpp"
#include "selfupdate/journal_rollback.hpp"
#include "selfupdate/post_commit_supervision.hpp"
#include "selfupdate/probing_recovery.hpp"
#include "selfupdate/self_update_errors.hpp"

namespace launcher_core::selfupdate {
namespace {

using recovery::RepairRequired;
using recovery::ServeSource;
using Outcome = StoreResult<RecoveryOutcome>;

RecoveryOutcome repair(std::string_view why) {
  return RepairRequired{fmt::format("{}; installer repair is required", why)};
}

// No journal, or one that says nothing is in flight.
Outcome serve_pointer(const RecoveryContext& context, platform::FileSystem& fs) {
  auto pointer = generation_pointer_read(fs, context.layout);
  if (!pointer) return std::unexpected(pointer.error());
  if (!*pointer) {
    return std::unexpected(self_update_refusal("no installed generation pointer; installer repair is required"));
  }
  return verify_active_generation(fs, context.os, context.arch, (*pointer)->active);
}

Outcome serve_source(const RecoveryContext& context, platform::FileSystem& fs, const SelfUpdateJournal& journal) {
  auto version = verify_retained_source(fs, context.os, context.arch, journal);
  if (!version) return std::unexpected(version.error());
  return ServeSource{std::move(*version)};
}

// The journal could not be read. The recovery metadata, which the apply
// wrote before it touched anything, names the operation; it is trusted only
// when it names this root's pointer, when the pointer's last known good
// (if there is a pointer) is its source, and when that source verifies.
// Only then is the journal rebuilt from it and rolled back.
Outcome recover_unreadable_journal(const RecoveryContext& context, const RecoveryTables& tables) {
  platform::FileSystem& fs = tables.io.fs;
  std::optional<GenerationSlot> fallback;
  if (auto pointer = generation_pointer_read(fs, context.layout); pointer && *pointer) {
    fallback = (*pointer)->last_known_good;
  }
  auto read = recovery_metadata_read(fs, context.layout);
  if (!read || !*read) return repair("self-update journal is corrupt and no usable recovery metadata exists");
  const RecoveryMetadata& metadata = **read;
  if (metadata.active_pointer_path != root_file_path(context.layout, kPointerFile)) {
    return repair("recovery metadata names a different pointer");
  }
  if (fallback) {
    auto verified = installed_generation_verify(fs, fallback->generation_path, context.os, context.arch,
                                                metadata.source_version, fallback->build_identity);
    if (!verified) {
      return repair(fmt::format("fallback generation fails verification: {}", verified.error().display()));
    }
    if (fallback->generation_path != metadata.source_generation_path ||
        fallback->build_identity != metadata.source_build_identity) {
      return repair("pointer fallback and recovery metadata disagree");
    }
  }
  auto source = installed_generation_verify(fs, metadata.source_generation_path, context.os, context.arch,
                                            metadata.source_version, metadata.source_build_identity);
  if (!source) {
    return repair(fmt::format("recovery metadata source fails verification: {}", source.error().display()));
  }

  const SelfUpdateJournal rebuilt =
      journal_of_operation(metadata, "rollback_pending", platform::ProcessProbe::self_pid(), 0);
  // The rollback writes the rebuilt journal first, with its reason and
  // time, in place of the unreadable one; the evidence copy stays.
  auto rolled = self_update_rollback(fs, context.layout, rebuilt, "corrupt journal; rollback from recovery metadata",
                                     tables.clock, tables.control);
  if (!rolled) return std::unexpected(rolled.error());
  return ServeSource{metadata.source_version};
}

// The journal binds this very process: the winner of its own hand-off (an
// owner that a client asks to apply again before it finalized).
bool binds_this_process(const RecoveryTables& tables, const SelfUpdateJournal& journal) {
  const auto child = journal_bound_child(journal);
  const std::uint32_t self = platform::ProcessProbe::self_pid();
  if (!child || child->pid != self) return false;
  const auto identity = tables.processes.identity(self);
  return identity && *identity == child->identity;
}

Outcome recover_by_state(const RecoveryContext& context, const RecoveryTables& tables, owner::OwnerLock& lock) {
  platform::FileSystem& fs = tables.io.fs;
  auto read = journal_read(fs, context.layout, tables.clock.unix_seconds());
  if (!read) return recover_unreadable_journal(context, tables);
  if (!*read) return serve_pointer(context, fs);
  const SelfUpdateJournal& journal = **read;
  auto state = journal_state_parse(journal);
  if (!state) return std::unexpected(state.error());
  // A bound winner never rolls itself back, nor stops or restarts itself:
  // its hand-off and its finalization are its own to finish.
  const bool in_flight_or_committed = *state == JournalState::probing || *state == JournalState::handoff_pending ||
                                      *state == JournalState::stabilizing ||
                                      *state == JournalState::activation_complete;
  if (in_flight_or_committed && binds_this_process(tables, journal)) {
    return recovery::WindowOpen{
        fmt::format("self-update '{}' binds this owner; a bound winner never rolls itself back", journal.operation_id)};
  }
  switch (*state) {
    case JournalState::idle:
      return serve_pointer(context, fs);
    case JournalState::staged:
      return rollback_then_serve_source(context, tables, journal, "staged operation never reached probe");
    case JournalState::rollback_pending:
      return rollback_then_serve_source(context, tables, journal, "resume interrupted rollback");
    case JournalState::rolled_back:
      // A rollback stopped between its last journal write and the removal
      // of the gates leaves them behind; the operation is over, so they
      // go now, as far as they can (what is left names a finished
      // operation and blocks nothing).
      (void)operation_sidecars_remove(fs, context.layout, journal.operation_id);
      return serve_source(context, fs, journal);
    case JournalState::probing:
      return recover_probing_journal(context, tables, journal);
    case JournalState::handoff_pending:
      return recover_handoff_window(context, tables, journal, context.windows.handoff_pending);
    case JournalState::stabilizing:
      return recover_handoff_window(context, tables, journal, context.windows.stabilizing);
    case JournalState::activation_complete:
      // Finalized, with the pointer on its target: the update is over.
      if (journal_activation_settled(fs, context.layout, journal)) return serve_pointer(context, fs);
      return post_commit_supervise(context, tables, journal, lock);
  }
  return std::unexpected(
      self_update_refusal(fmt::format("self-update journal state '{}' is not known", journal.state)));
}

}  // namespace

Outcome verify_active_generation(platform::FileSystem& fs, catalog::OsName os, catalog::ArchName arch,
                                 const GenerationSlot& slot) {
  auto version = installed_generation_verify(fs, slot.generation_path, os, arch, std::nullopt, slot.build_identity);
  if (!version) {
    return std::unexpected(self_update_refusal("active generation fails verification; installer repair is required"));
  }
  return recovery::ServeActive{std::move(*version)};
}

Outcome rollback_then_serve_source(const RecoveryContext& context, const RecoveryTables& tables,
                                   const SelfUpdateJournal& journal, std::string_view reason) {
  auto rolled = self_update_rollback(tables.io.fs, context.layout, journal, reason, tables.clock, tables.control);
  if (!rolled) return std::unexpected(rolled.error());
  return serve_source(context, tables.io.fs, journal);
}

Outcome self_update_recover(const RecoveryContext& context, const RecoveryTables& tables, owner::OwnerLock& lock,
                            LockRelease release) {
  auto outcome = recover_by_state(context, tables, lock);
  if (!outcome || release == LockRelease::keep) return outcome;
  // Already worded "owner lock release failed: {}".
  if (auto released = owner::release_owner_lock(lock); !released) return std::unexpected(released.error());
  return outcome;
}

}  // namespace launcher_core::selfupdate
