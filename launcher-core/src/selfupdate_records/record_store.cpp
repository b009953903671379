/*
 * Reads and durably writes the self-update records in the data root. Every write goes through
 * selfupdate_record_write, which stages the bytes in a sibling file and publishes them by rename.
 * It words any failure by the durable step reached when it happened. Each typed writer validates
 * first and writes nothing when validation fails. Each typed reader goes through read_record,
 * which turns a missing root or record into none, then parses the bytes and judges them with the
 * record_validation checks. Only the journal reader keeps a copy of unreadable bytes before
 * refusing them.
 */
#include "selfupdate_records/record_store.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "platform/durable_write.hpp"
#include "platform/path_parts.hpp"
#include "selfupdate_records/internal/store_failure.hpp"

namespace launcher_core::selfupdate_records {
namespace {

using internal::store_failure;
using protocol::io_failure;

// The text of an error inside another message: an `Io` failure's own text,
// anything else as displayed.
std::string inner_text(const CoreError& error) {
  if (const auto* io = error.get_if<CoreError::Io>()) return io->text;
  return error.display();
}

// Reads a record of the root: the bytes, none when missing, or the
// failure worded "<what> read failed at <path>: <reason>".
SelfUpdateResult<std::optional<std::string>> read_record(platform::FileSystem& fs, const SelfUpdateLayout& layout,
                                                         std::string_view name, std::string_view what,
                                                         std::size_t limit = kRecordReadLimit) {
  // A missing file stays none here; only an I/O failure becomes an error, and it names the full
  // path from root_file_path rather than the bare record name.
  auto bytes = read_root_record(fs, layout, name, limit);
  if (!bytes) return store_failure(fmt::format("{} read", what), root_file_path(layout, name), bytes.error());
  return std::move(*bytes);
}

}  // namespace

std::uint64_t unix_seconds_now(const platform::Clock& clock) {
  // A clock set before 1970 gives a negative count; clamping to 0 keeps the cast from wrapping,
  // e.g. -5 becomes 0 rather than 2^64 - 5.
  const std::int64_t now = clock.unix_seconds();
  return now < 0 ? 0 : static_cast<std::uint64_t>(now);
}

platform::IoResult<std::optional<std::string>> read_root_record(platform::FileSystem& fs,
                                                                const SelfUpdateLayout& layout, std::string_view name,
                                                                std::size_t limit) {
  // The record is read relative to an opened root directory, so a missing root and a missing
  // record both come back as none; any other failure, an over-limit file included, is passed on
  // unchanged.
  auto root = fs.open_directory(layout.root);
  if (!root) {
    if (root.error().not_found()) return std::optional<std::string>{};
    return std::unexpected(root.error());
  }
  auto content = (*root)->read_file(name, limit);
  if (!content) {
    if (content.error().not_found()) return std::optional<std::string>{};
    return std::unexpected(content.error());
  }
  return std::optional<std::string>{std::move(content->bytes)};
}

Checked selfupdate_record_write(platform::FileSystem& fs, const std::string& target, std::string_view bytes) {
  const platform::PathParts parts = platform::split_path(target);
  if (auto made = fs.create_directories(parts.parent, platform::kPrivateDirMode); !made) {
    return store_failure("record dir create", parts.parent, made.error());
  }
  // The stage and the rename both go through this one directory handle, so the stage file and the
  // record are always siblings and the rename never crosses folders.
  auto dir = fs.open_directory(parts.parent);
  if (!dir) return store_failure("record dir create", parts.parent, dir.error());

  // Derived from the record's name alone, so every write of one record uses the same stage file in
  // the same folder.
  const std::string stage = record_stage_name(parts.name);
  const std::string stage_path = (*dir)->child_path(stage);
  // The durable write names the step it is about to take; the last one
  // named is the one that failed.
  platform::DurableStep reached = platform::DurableStep::create;
  // The gate always returns true, so it never stops the durable write; it only remembers the step,
  // which lets the branches below pick their wording from `reached`.
  const platform::DurableStepGate note_step = [&](platform::DurableStep step) {
    reached = step;
    return true;
  };
  auto staged = platform::write_durable_temp_as(**dir, stage, bytes, platform::kPrivateFileMode, note_step);
  if (!staged) {
    // Example: if creating the stage file fails, `reached` is still create and the message says
    // "record stage create"; any step named after write falls to the default and is reported as
    // the file sync.
    switch (reached) {
      case platform::DurableStep::create:
        return store_failure("record stage create", stage_path, staged.error());
      case platform::DurableStep::write:
        return store_failure("record stage write", stage_path, staged.error());
      default:
        return store_failure("record file sync", stage_path, staged.error());
    }
  }
  // The rename replaces the record at once: a reader sees the old record or
  // the new one. A link at the record's name is replaced, never written
  // through.
  if (auto published = platform::publish_durable_temp(**dir, stage, parts.name, note_step); !published) {
    // Only a failure at the directory sync is reported against the folder, and by then the rename
    // has happened; every earlier publishing failure, the rename itself included, is a commit
    // failure at the target's full path.
    if (reached == platform::DurableStep::dir_sync) {
      return store_failure("record directory sync", (*dir)->path(), published.error());
    }
    return store_failure("record commit", target, published.error());
  }
  return {};
}

Checked journal_write(platform::FileSystem& fs, const SelfUpdateLayout& layout, const SelfUpdateJournal& journal) {
  // The JSON is produced only after validation passes.
  if (auto valid = journal_validate(journal); !valid) return valid;
  return selfupdate_record_write(fs, root_file_path(layout, kJournalFile), self_update_journal_write_json(journal));
}

Checked journal_preserve_corrupt(platform::FileSystem& fs, const SelfUpdateLayout& layout, std::string_view bytes,
                                 std::uint64_t now) {
  // The copy's name carries `now`, so two corruptions seen in the same second, e.g. both at now =
  // 100, write the same evidence file and the later copy replaces the earlier.
  const std::string evidence = root_file_path(layout, corrupt_journal_file_name(now));
  // The copy uses the same durable write as any record; its failure is reworded so the caller
  // learns both that the journal is bad and that the evidence was not kept.
  if (auto kept = selfupdate_record_write(fs, evidence, bytes); !kept) {
    return io_failure(fmt::format("self-update journal is corrupt AND preservation failed at {}: {}", evidence,
                                  inner_text(kept.error())));
  }
  return {};
}

SelfUpdateResult<std::optional<SelfUpdateJournal>> journal_read(platform::FileSystem& fs,
                                                                const SelfUpdateLayout& layout, std::uint64_t now) {
  // A read failure is returned as is and a missing journal is none; only bytes that exist reach
  // the parser and the preservation below.
  auto bytes = read_record(fs, layout, kJournalFile, "self-update journal");
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return std::optional<SelfUpdateJournal>{};
  // The evidence is kept before the refusal, so that whatever the caller
  // does next (a recovery rebuilds the journal) the bytes survive.
  auto refuse_preserved = [&](std::string message) -> SelfUpdateResult<std::optional<SelfUpdateJournal>> {
    // When keeping the copy fails, that failure replaces the refusal: the caller sees the
    // preservation error, whose text already says the journal is corrupt.
    if (auto kept = journal_preserve_corrupt(fs, layout, **bytes, now); !kept) return std::unexpected(kept.error());
    return std::unexpected(protocol::self_update_refusal(std::move(message)));
  };
  auto journal = self_update_journal_read_json(**bytes);
  if (!journal) return refuse_preserved("self-update journal is malformed; preserved for inspection");
  // state_word yields none for text that is no state of this build; such a journal is preserved
  // and refused like unparsable bytes.
  if (!journal->state_word()) {
    return refuse_preserved("self-update journal carries an unknown state; preserved for inspection");
  }
  return std::optional<SelfUpdateJournal>{std::move(*journal)};
}

SelfUpdateResult<GenerationPointer> generation_pointer_write(platform::FileSystem& fs, const SelfUpdateLayout& layout,
                                                             const GenerationSlot& known_good,
                                                             const std::optional<GenerationSlot>& next) {
  const std::string target = root_file_path(layout, kPointerFile);
  auto write = [&](const GenerationPointer& pointer) -> Checked {
    if (auto valid = generation_pointer_validate(pointer); !valid) return valid;
    return selfupdate_record_write(fs, target, generation_pointer_write_json(pointer));
  };
  // The pointer is written first as {K, K} and only then moved to N, so the file never names N as
  // active without K as last known good. Example: with K = slot A and N = slot B, the writes are
  // active A / last known good A, then active B / last known good A, and the second is returned.
  GenerationPointer pointer{1, known_good, known_good};
  if (auto written = write(pointer); !written) return std::unexpected(written.error());
  if (!next) return pointer;
  pointer.active = *next;
  if (auto written = write(pointer); !written) return std::unexpected(written.error());
  return pointer;
}

SelfUpdateResult<std::optional<GenerationPointer>> generation_pointer_read(platform::FileSystem& fs,
                                                                           const SelfUpdateLayout& layout) {
  auto bytes = read_record(fs, layout, kPointerFile, "generation pointer");
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return std::optional<GenerationPointer>{};
  // Unparsable bytes are a pointer refusal, not a self-update refusal, and nothing is preserved; a
  // pointer that parses is still validated, so a bad slot comes back with check_slot's message.
  auto pointer = generation_pointer_read_json(**bytes);
  if (!pointer) {
    return std::unexpected(protocol::pointer_refusal("generation pointer is malformed; installer repair is required"));
  }
  if (auto valid = generation_pointer_validate(*pointer); !valid) return std::unexpected(valid.error());
  return std::optional<GenerationPointer>{std::move(*pointer)};
}

Checked recovery_metadata_write(platform::FileSystem& fs, const SelfUpdateLayout& layout,
                                const RecoveryMetadata& metadata) {
  if (auto valid = recovery_metadata_validate(metadata); !valid) return valid;
  return selfupdate_record_write(fs, root_file_path(layout, kRecoveryFile), recovery_metadata_write_json(metadata));
}

SelfUpdateResult<std::optional<RecoveryMetadata>> recovery_metadata_read(platform::FileSystem& fs,
                                                                         const SelfUpdateLayout& layout) {
  auto bytes = read_record(fs, layout, kRecoveryFile, "recovery metadata");
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return std::optional<RecoveryMetadata>{};
  auto metadata = recovery_metadata_read_json(**bytes);
  // A parse failure gets this fixed message, while a parsed record that breaks a rule gets the
  // validator's message naming the field.
  if (!metadata) return std::unexpected(protocol::self_update_refusal("recovery metadata is malformed"));
  if (auto valid = recovery_metadata_validate(*metadata); !valid) return std::unexpected(valid.error());
  return std::optional<RecoveryMetadata>{std::move(*metadata)};
}

Checked supervision_export_write(platform::FileSystem& fs, const SelfUpdateLayout& layout,
                                 const SupervisionExport& supervision) {
  if (auto valid = supervision_export_validate(supervision); !valid) return valid;
  return selfupdate_record_write(fs, supervision_sidecar_path(layout, supervision.operation_id),
                                 supervision_export_write_json(supervision));
}

SelfUpdateResult<std::optional<SupervisionExport>> supervision_export_read(platform::FileSystem& fs,
                                                                           const SelfUpdateLayout& layout,
                                                                           std::string_view operation_id) {
  // The export gets the larger 4 MiB bound; every other record here reads within 1 MiB.
  auto bytes =
      read_record(fs, layout, supervision_file_name(operation_id), "supervision export", kSupervisionExportReadLimit);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return std::optional<SupervisionExport>{};
  auto supervision = supervision_export_read_json(**bytes);
  // The operation id is compared only after the parse and the check succeed; an export filed under
  // this operation's name but naming another is refused like unparsable bytes, so it is never
  // taken as this operation's export.
  if (!supervision || !supervision_export_validate(*supervision) || supervision->operation_id != operation_id) {
    return std::unexpected(protocol::self_update_refusal("supervision export is malformed"));
  }
  return std::optional<SupervisionExport>{std::move(*supervision)};
}

Checked operation_sidecars_remove(platform::FileSystem& fs, const SelfUpdateLayout& layout,
                                  std::string_view operation_id) {
  auto root = fs.open_directory(layout.root);
  if (!root) {
    // A missing root means none of the sidecars can exist, so it is success without a sync.
    if (root.error().not_found()) return {};
    return store_failure("operation sidecar remove", layout.root, root.error());
  }
  const std::array<std::string, 4> names{
      gate_file_name(operation_id, GateKind::handoff), gate_file_name(operation_id, GateKind::restart),
      gate_file_name(operation_id, GateKind::finalize), supervision_file_name(operation_id)};
  // `first` starts as success, and the `&& first` tests below overwrite it only while it still
  // holds success, so the earliest failure is kept while the loop goes on removing.
  Checked first;
  bool removed_any = false;
  for (const auto& name : names) {
    auto removed = (*root)->unlink(name);
    if (removed) {
      removed_any = true;
    } else if (!removed.error().not_found() && first) {
      first = store_failure("operation sidecar remove", root_file_path(layout, name), removed.error());
    }
  }
  // A removal a crash could undo would bring a gate back after the journal
  // said the operation was over.
  if (removed_any) {
    // The root is synced only when something was actually unlinked; when every file was already
    // missing there is nothing to make durable. A sync failure is reported only when no removal
    // failed before it.
    if (auto synced = (*root)->sync(); !synced && first) {
      first = store_failure("operation sidecar remove", layout.root, synced.error());
    }
  }
  return first;
}

}  // namespace launcher_core::selfupdate_records
