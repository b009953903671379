/*
 * Reads a channel's activation record, commits a new one and rolls an unusable one back to the
 * journal's old record. read_record holds the shared path. A missing directory or file is the
 * empty record unless a journal exists. An entry that is no record, or text that does not parse,
 * goes to recovery or, for lock-free readers, to an error. Any other I/O failure is returned as it
 * is. Recovery rewrites the old record and rereads it strictly, and commit_activation journals the
 * record it replaces before writing the new one.
 */
#include "install/activation_store.hpp"

#include <fmt/format.h>

#include "install/generation_checks.hpp"

namespace launcher_core::install {
namespace {

// read_activation_record passes allowed and read_activation_record_lock_free passes refused, so a
// reader without the channel lock never writes.
enum class Recovery : std::uint8_t { allowed, refused };

// An entry we did not write: a refused kind of entry (a link, a directory,
// a special file, a second hard link) or more bytes than any record. It is
// no record, just as unparsable text is none. Permission, descriptor and
// device failures say nothing about the record and are never rolled back.
bool not_our_record(const platform::IoError& error) {
  // Any other error, such as a permission failure, falls through in read_record to a plain
  // "activation record read failed".
  return error.kind() == platform::IoKind::invalid_input || error.too_large();
}

// The empty record is given only when no journal is present; a journal without a record is refused
// rather than taken for a fresh channel, and a journal read error is passed up unchanged.
InstallResult<ActivationRecord> missing_record(const InstallStore& store, std::string_view game,
                                               std::string_view channel) {
  auto journal = read_recovery_journal(store, game, channel);
  if (!journal) return std::unexpected(journal.error());
  if (*journal) {
    return protocol::io_failure("activation record missing with a recovery journal present; refusing to guess");
  }
  return ActivationRecord{};
}

// Shared by the two unusable cases, an entry that is not ours and text that does not parse, so
// both are treated alike.
InstallResult<ActivationRecord> unusable_record(const InstallStore& store, std::string_view game,
                                                std::string_view channel, Recovery recovery) {
  if (recovery == Recovery::refused) {
    return protocol::io_failure("activation record unreadable; recovery waits for the channel lock");
  }
  return recover_activation_record(store, game, channel);
}

InstallResult<ActivationRecord> read_record(const InstallStore& store, std::string_view game, std::string_view channel,
                                            Recovery recovery) {
  // A channel never installed has no directory: read_recovery_journal then also finds none and
  // gives nullopt, so the result is ActivationRecord{}.
  auto dir = open_channel_dir(store, game, channel);
  if (!dir) {
    if (dir.error().not_found()) return missing_record(store, game, channel);
    return std::unexpected(io_context_error("activation record refused", dir.error()));
  }
  // The read is bounded by kActivationRecordReadLimit; a larger file comes back as too_large and
  // so counts as no record.
  auto bytes = store.fs().install_fs_read_under(*dir, kActivationRecordName, kActivationRecordReadLimit);
  if (!bytes) {
    if (bytes.error().not_found()) return missing_record(store, game, channel);
    if (not_our_record(bytes.error())) return unusable_record(store, game, channel, recovery);
    return std::unexpected(io_context_error("activation record read failed", bytes.error()));
  }
  auto record = activation_record_read_json(*bytes);
  if (!record) return unusable_record(store, game, channel, recovery);
  return std::move(*record);
}

}  // namespace

InstallResult<ActivationRecord> read_activation_record(const InstallStore& store, std::string_view game,
                                                       std::string_view channel) {
  return read_record(store, game, channel, Recovery::allowed);
}

InstallResult<ActivationRecord> read_activation_record_lock_free(const InstallStore& store, std::string_view game,
                                                                 std::string_view channel) {
  return read_record(store, game, channel, Recovery::refused);
}

// Used as the final reread after recovery; since it neither consults the journal nor recovers, a
// rewritten record that still fails gives an error instead of another recovery.
InstallResult<ActivationRecord> read_activation_record_strict(const InstallStore& store, std::string_view game,
                                                              std::string_view channel) {
  auto dir = open_channel_dir(store, game, channel);
  if (!dir) {
    if (dir.error().not_found()) return ActivationRecord{};
    return std::unexpected(io_context_error("activation record refused", dir.error()));
  }
  auto bytes = store.fs().install_fs_read_under(*dir, kActivationRecordName, kActivationRecordReadLimit);
  if (!bytes) {
    if (bytes.error().not_found()) return ActivationRecord{};
    return std::unexpected(io_context_error("activation record read failed", bytes.error()));
  }
  auto record = activation_record_read_json(*bytes);
  if (!record) {
    return protocol::io_failure(
        fmt::format("activation record corrupt for {}/{}: {}", game, channel, record.error().display()));
  }
  return std::move(*record);
}

// Only an absent directory or file means no journal; a journal that does not parse is an error and
// is never skipped.
InstallResult<std::optional<ActivationJournal>> read_recovery_journal(const InstallStore& store, std::string_view game,
                                                                      std::string_view channel) {
  auto dir = open_channel_dir(store, game, channel);
  if (!dir) {
    if (dir.error().not_found()) return std::nullopt;
    return std::unexpected(io_context_error("recovery journal refused", dir.error()));
  }
  auto bytes = store.fs().install_fs_read_under(*dir, kActivationJournalName, kActivationJournalReadLimit);
  if (!bytes) {
    if (bytes.error().not_found()) return std::nullopt;
    return std::unexpected(io_context_error("recovery journal read failed", bytes.error()));
  }
  auto journal = activation_journal_read_json(*bytes);
  if (!journal) return protocol::io_failure(fmt::format("recovery journal corrupt: {}", journal.error().display()));
  return std::optional<ActivationJournal>(std::move(*journal));
}

// Recovery needs a journal that exists and that activation_journal_intact accepts; anything less
// is an error and nothing is written.
InstallResult<ActivationRecord> recover_activation_record(const InstallStore& store, std::string_view game,
                                                          std::string_view channel) {
  auto journal = read_recovery_journal(store, game, channel);
  if (!journal) return std::unexpected(journal.error());
  if (!*journal) return protocol::io_failure("activation record unreadable and no recovery journal");
  if (!activation_journal_intact(**journal)) {
    return protocol::io_failure("recovery journal fails integrity; refusing to guess");
  }
  const ActivationRecord& old_record = (*journal)->old_record;
  // An old record without an active generation has nothing to verify and is written back as it is.
  if (old_record.active) {
    auto proven = verify_active_generation(store, game, channel, *old_record.active);
    if (!proven) return std::unexpected(proven.error());
  }
  const std::string bytes = activation_record_write_json(old_record);
  auto dir = open_record_dir(store, game, channel);
  if (!dir) return std::unexpected(io_context_error("record dir open failed", dir.error()));
  if (auto written = store.fs().install_fs_write_under(*dir, kActivationRecordName, bytes); !written) {
    return std::unexpected(io_context_error("record commit failed", written.error()));
  }
  // The strict reread returns what now stands on disk, so the caller gets the parsed record and
  // not the in-memory copy.
  return read_activation_record_strict(store, game, channel);
}

// If no record exists but a journal does, read_activation_record refuses through missing_record,
// so the commit fails before writing anything.
InstallResult<void> commit_activation(const InstallStore& store, std::string_view game, std::string_view channel,
                                      const ActivationRecord& next, std::string_view label) {
  auto dir = open_record_dir(store, game, channel);
  if (!dir) return std::unexpected(io_context_error("record dir open failed", dir.error()));
  // Whatever stands at the name (even an entry that is refused) counts as
  // a record to journal; only a missing one does not.
  const auto probe = store.fs().install_fs_read_under(*dir, kActivationRecordName, kActivationRecordReadLimit);
  // Any failure other than not_found counts as existing. For example, a directory at the name
  // gives invalid_input, so exists is true and the record recovered by the next read is what gets
  // journalled.
  const bool exists = probe || !probe.error().not_found();
  auto current = read_activation_record(store, game, channel);
  if (!current) return std::unexpected(current.error());
  if (exists) {
    // The journal is committed before the record file changes, so the journal already holds the
    // record being replaced. If journalling fails, the record is left untouched.
    const ActivationJournal journal = activation_journal_for(std::string(label), *current, next);
    auto journalled =
        commit_record_file(store.fs(), *dir, kActivationJournalName, activation_journal_write_json(journal));
    if (!journalled) return journalled;
  }
  if (auto written = store.fs().install_fs_write_under(*dir, kActivationRecordName, activation_record_write_json(next));
      !written) {
    return std::unexpected(io_context_error("record commit failed", written.error()));
  }
  return {};
}

InstallResult<LockedActivation> lock_activation_record(const InstallStore& store, std::string_view game,
                                                       std::string_view channel) {
  if (auto ids = check_install_ids(game, channel); !ids) return std::unexpected(ids.error());
  // Ids are checked before any lock is taken. The lock pointer is stored in the value, and held is
  // declared after it, so held is destroyed first and unlocks a mutex that is still alive.
  LockedActivation locked;
  locked.channel_lock = install_channel_lock(store, game, channel);
  locked.held = std::unique_lock(*locked.channel_lock);
  // The read runs under the lock, so it may recover. On failure the partly built value is dropped
  // and the lock is released.
  auto record = read_activation_record(store, game, channel);
  if (!record) return std::unexpected(record.error());
  locked.record = std::move(*record);
  return locked;
}

InstallResult<ActivationRecord> install_read_activation_locked(const InstallStore& store, std::string_view game,
                                                               std::string_view channel) {
  auto locked = lock_activation_record(store, game, channel);
  if (!locked) return std::unexpected(locked.error());
  // Only the record leaves; the lock is released when locked goes out of scope on return.
  return std::move(locked->record);
}

// For example, with known A and previous B, forgetting A leaves both as B. With known A and
// previous A, both are unset. With known B and previous A, only previous is unset.
bool activation_forget_known_good(ActivationRecord& record, const GenerationRef& ref) {
  bool changed = false;
  if (record.known_good && *record.known_good == ref) {
    if (record.previous_good && *record.previous_good != ref) {
      record.known_good = record.previous_good;
    } else {
      record.known_good.reset();
    }
    changed = true;
  }
  if (record.previous_good && *record.previous_good == ref) {
    record.previous_good.reset();
    changed = true;
  }
  return changed;
}

}  // namespace launcher_core::install
