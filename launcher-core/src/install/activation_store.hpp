#pragma once
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "install/activation_journal_records.hpp"
#include "install/activation_records.hpp"
#include "install/install_store.hpp"

// Reading, committing and recovering a channel's `activation.json` through
// its journal `activation.journal.json`. Before a commit replaces an
// existing record, the journal records the record being replaced (with its
// SHA-256); a record that later cannot be used is rolled back to that old
// record, never forward. After any crash each file is wholly old or wholly
// new (both are replaced through a synced temporary sibling).
//
// Unless said otherwise the caller has checked the ids and holds the
// channel lock (install_channel_lock): a read may recover, and recovery
// writes.
namespace launcher_core::install {

inline constexpr std::string_view kActivationRecordName = "activation.json";
inline constexpr std::string_view kActivationJournalName = "activation.journal.json";

// Read bounds. A record holds one quarantine entry per digest that ever
// crashed (about 200 bytes with its window's stamps) and one pending
// attempt per live instance (about 300 bytes); 16 MiB is tens of
// thousands of each, beyond anything an install root meets. The journal is
// one such record and a few hundred bytes more.
inline constexpr std::size_t kActivationRecordReadLimit = std::size_t{16} << 20;
inline constexpr std::size_t kActivationJournalReadLimit = kActivationRecordReadLimit + (std::size_t{64} << 10);

// The record; a channel without one (and without a journal) has the empty
// record. A record that exists but is not usable (it does not parse, or
// the entry is a link, a directory, a special file, a second hard link or
// over the bound) is recovered. Other read failures (permissions, too many
// open files, I/O errors) are `Io` "activation record read failed: {}",
// never a roll-back.
[[nodiscard]] InstallResult<ActivationRecord> read_activation_record(const InstallStore& store, std::string_view game,
                                                                     std::string_view channel);

// As `read_activation_record`, for readers that do not hold the channel
// lock: a record that would need recovery is `Io` "activation record
// unreadable; recovery waits for the channel lock" and nothing is written,
// since a recovery outside the lock could overwrite a commit that has just
// succeeded.
[[nodiscard]] InstallResult<ActivationRecord> read_activation_record_lock_free(const InstallStore& store,
                                                                               std::string_view game,
                                                                               std::string_view channel);

// Never consults the journal, never recovers: missing is the empty record,
// unparsable is `Io` "activation record corrupt for {game}/{channel}: {}".
[[nodiscard]] InstallResult<ActivationRecord> read_activation_record_strict(const InstallStore& store,
                                                                            std::string_view game,
                                                                            std::string_view channel);

// The journal, none, or `Io` ("recovery journal refused: {}", "recovery
// journal read failed: {}", "recovery journal corrupt: {}").
[[nodiscard]] InstallResult<std::optional<ActivationJournal>> read_recovery_journal(const InstallStore& store,
                                                                                    std::string_view game,
                                                                                    std::string_view channel);

// Rolls an unusable `activation.json` back to the journal's old record,
// once the journal is intact and the old record's active generation still
// verifies; the journal stays as it is.
[[nodiscard]] InstallResult<ActivationRecord> recover_activation_record(const InstallStore& store,
                                                                        std::string_view game,
                                                                        std::string_view channel);

// Replaces the record with `next`, journalling the current one first when
// a record exists. `label` becomes the journal's `operation_id`.
[[nodiscard]] InstallResult<void> commit_activation(const InstallStore& store, std::string_view game,
                                                    std::string_view channel, const ActivationRecord& next,
                                                    std::string_view label);

// A channel's record read under its channel lock, which the value holds
// for as long as it lives.
struct LockedActivation {
  std::shared_ptr<std::mutex> channel_lock;  // kept alive while held
  std::unique_lock<std::mutex> held;
  ActivationRecord record;
};

// The opening of every step that reads a channel's record to act on it:
// the ids checked (check_install_ids), the channel lock taken, the record
// read (read_activation_record); the first error.
[[nodiscard]] InstallResult<LockedActivation> lock_activation_record(const InstallStore& store, std::string_view game,
                                                                     std::string_view channel);

// The record, read as lock_activation_record reads it; the lock is
// released on return.
[[nodiscard]] InstallResult<ActivationRecord> install_read_activation_locked(const InstallStore& store,
                                                                             std::string_view game,
                                                                             std::string_view channel);

// Withdraws the known-good standing of `ref`: `known_good` falls back to
// `previous_good` (when that is set and is not `ref`) or is unset, and a
// `previous_good` naming `ref` is unset. `active` is never touched.
// Whether anything changed.
bool activation_forget_known_good(ActivationRecord& record, const GenerationRef& ref);

}  // namespace launcher_core::install
