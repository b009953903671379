#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.hpp"
#include "platform/file_system.hpp"
#include "protocol/core_error.hpp"
#include "selfupdate_records/launcher_generation_pointer.hpp"
#include "selfupdate_records/record_validation.hpp"
#include "selfupdate_records/self_update_layout.hpp"
#include "selfupdate_records/self_update_records.hpp"
#include "selfupdate_records/supervision_export_records.hpp"

// The self-update's records on disk: the journal, the generation pointer,
// the recovery metadata and the supervision export, each directly in the
// data root under its fixed name (self_update_layout.hpp).
//
// Every write is durable: a stage file beside the record, created
// exclusively with mode 0600, written, synced, renamed over the record, and
// the root synced after the rename; a crash at any point leaves the old
// record or the new one whole. Every read opens the record without
// following a link, requires a regular file and reads at most the record's
// bound; a missing record (or a missing root) is none, not an error.
//
// The store keeps nothing in memory and takes no lock: who may write which
// record when is settled by the owner lock and the commit gates.
namespace launcher_core::selfupdate_records {

// Far above the largest record a self-update writes (seventeen short values
// and five paths, each path escaped at most six bytes a byte), so that no
// legal record is ever refused; a larger file is a read failure.
inline constexpr std::size_t kRecordReadLimit = std::size_t{1} << 20;
// The supervision export lists every game client that ran at the hand-off.
inline constexpr std::size_t kSupervisionExportReadLimit = std::size_t{4} << 20;

// The clock's Unix seconds, 0 before 1970: the number that names evidence.
[[nodiscard]] std::uint64_t unix_seconds_now(const platform::Clock& clock);

// Durably replaces the file `target` with `bytes`, creating its folder (and
// missing ancestors, 0700) first. The stage file is `record_stage_name` of
// the target's name. Failures are `Io`: "record dir create failed at {}: {}",
// "record stage create failed at {}: {}", "record stage write failed at
// {}: {}", "record file sync failed at {}: {}", "record commit failed at
// {}: {}" and, after the rename, "record directory sync failed at {}: {}";
// before the rename the stage file is removed again.
[[nodiscard]] Checked selfupdate_record_write(platform::FileSystem& fs, const std::string& target,
                                              std::string_view bytes);

// Validates (nothing is written when that fails) and durably writes
// <root>/self-update-journal.json.
[[nodiscard]] Checked journal_write(platform::FileSystem& fs, const SelfUpdateLayout& layout,
                                    const SelfUpdateJournal& journal);

// <root>/self-update-journal.json, or none when there is none. A journal that
// does not parse, or whose state is no word of this build, is copied byte
// for byte to self-update-journal.json.corrupt.<now> (the journal stays where
// it is) and refused: "self-update journal is malformed; preserved for
// inspection" / "self-update journal carries an unknown state; preserved for
// inspection", or the preservation's own failure. A journal that reads is
// returned unvalidated: the next write of it refuses it instead.
[[nodiscard]] SelfUpdateResult<std::optional<SelfUpdateJournal>> journal_read(platform::FileSystem& fs,
                                                                              const SelfUpdateLayout& layout,
                                                                              std::uint64_t now);

// Writes an exact copy of `bytes` to <root>/self-update-journal.json.corrupt.<now>,
// replacing a copy of that name; "self-update journal is corrupt AND
// preservation failed at {}: {}" on failure.
[[nodiscard]] Checked journal_preserve_corrupt(platform::FileSystem& fs, const SelfUpdateLayout& layout,
                                               std::string_view bytes, std::uint64_t now);

// Points <root>/current-generation.json at the known-good slot K (active and
// last known good both K); with a next slot N, then at N with K as the last
// known good. Each pointer is validated and written durably before the next
// step; after a failure of the second write the file holds {K, K}. Returns
// the pointer written last.
[[nodiscard]] SelfUpdateResult<GenerationPointer> generation_pointer_write(
    platform::FileSystem& fs, const SelfUpdateLayout& layout, const GenerationSlot& known_good,
    const std::optional<GenerationSlot>& next = std::nullopt);

// The validated pointer, or none. Unparsable: "generation pointer is
// malformed; installer repair is required"; nothing is preserved.
[[nodiscard]] SelfUpdateResult<std::optional<GenerationPointer>> generation_pointer_read(
    platform::FileSystem& fs, const SelfUpdateLayout& layout);

// Validates and durably writes <root>/self-update-recovery.json.
[[nodiscard]] Checked recovery_metadata_write(platform::FileSystem& fs, const SelfUpdateLayout& layout,
                                              const RecoveryMetadata& metadata);
// The validated recovery metadata, or none; "recovery metadata is malformed".
[[nodiscard]] SelfUpdateResult<std::optional<RecoveryMetadata>> recovery_metadata_read(platform::FileSystem& fs,
                                                                                       const SelfUpdateLayout& layout);

// Checks (schema 1, an operation id) and durably writes
// <root>/self-update-supervision.<op>.json.
[[nodiscard]] Checked supervision_export_write(platform::FileSystem& fs, const SelfUpdateLayout& layout,
                                               const SupervisionExport& supervision);
// The export of `operation_id`, or none. One that does not parse, fails the
// check or names another operation: "supervision export is malformed".
[[nodiscard]] SelfUpdateResult<std::optional<SupervisionExport>> supervision_export_read(platform::FileSystem& fs,
                                                                                         const SelfUpdateLayout& layout,
                                                                                         std::string_view operation_id);

// Removes the operation's gates (kinds handoff, restart, finalize) and its
// supervision export, in that order, then syncs the root. A missing file is
// skipped; every removal is tried even after a failure, and the first
// failure is returned: "operation sidecar remove failed at {}: {}". The gate
// lock files stay.
[[nodiscard]] Checked operation_sidecars_remove(platform::FileSystem& fs, const SelfUpdateLayout& layout,
                                                std::string_view operation_id);

// The record `name` in the root read within `limit`: none when it or the
// root does not exist. For the gate arbitration's re-reads.
[[nodiscard]] platform::IoResult<std::optional<std::string>> read_root_record(platform::FileSystem& fs,
                                                                              const SelfUpdateLayout& layout,
                                                                              std::string_view name,
                                                                              std::size_t limit = kRecordReadLimit);

}  // namespace launcher_core::selfupdate_records
