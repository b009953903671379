/*
 * Loads and writes the recovery status record, which is the list of barriers kept across restarts.
 * Loading opens the data root, reads the record and checks its shape strictly. It then either adds
 * the record's barriers to the owner state or freezes the status with a single barrier that says
 * why it could not. Last, it looks for a corrupt journal that was moved aside earlier. Persisting
 * does nothing while the status is frozen, removes the file when no barriers remain, and otherwise
 * writes the barriers through the durable replace.
 */
#include <fmt/format.h>

#include <algorithm>

#include "json/record_codec.hpp"
#include "log/log.hpp"
#include "owner_state/internal/record_files.hpp"
#include "owner_state/recovery_records.hpp"
#include "text/utf8.hpp"

namespace launcher_core::owner_state {

namespace {

using internal::kStateLogTarget;
using protocol::io_failure;

// The barriers kept in the document, or the barrier text that says why it
// cannot be taken as a recovery status. Checked in this order.
std::expected<std::vector<std::string>, std::string> kept_barriers(std::string_view text) {
  // Each check returns on the first problem, so a document with several problems yields only the
  // first as its barrier. For example, an unknown field is reported before a missing schema.
  auto document = json::from_text<json::Value>(text);
  if (!document) {
    return std::unexpected(
        fmt::format("recovery-status-corrupt: {} (preserved, human disposition required)", document.error().display()));
  }
  const json::Object* object = document->if_object();
  if (!object) {
    return std::unexpected(
        "recovery-status-invalid: document is not a JSON object (preserved, human disposition required)");
  }
  for (const auto& member : object->members()) {
    if (member.key != "schema" && member.key != "barriers") {
      return std::unexpected(fmt::format(
          "recovery-status-unsupported: unknown field '{}' (preserved, human disposition required)", member.key));
    }
  }
  const json::Value* schema = object->find("schema");
  const json::Number* number = schema ? schema->if_number() : nullptr;
  // Any number that is not of the unsigned kind counts as a missing schema, the same as a string
  // or an absent field. Among unsigned values, only 1 is accepted.
  if (!number || number->kind != json::Number::Kind::u64) {
    return std::unexpected(
        "recovery-status-invalid: missing required 'schema' field (preserved, human disposition required)");
  }
  if (number->u != 1) {
    return std::unexpected(
        fmt::format("recovery-status-unsupported: schema {} (preserved, human disposition required)", number->u));
  }
  const json::Value* barriers = object->find("barriers");
  const json::Array* list = barriers ? barriers->if_array() : nullptr;
  if (!list) {
    return std::unexpected(
        "recovery-status-invalid: missing or mistyped required 'barriers' field (preserved, human disposition "
        "required)");
  }
  std::vector<std::string> kept;
  // One non-string entry rejects the whole list, so a partial set of barriers is never added. For
  // ["a", 2] the barrier names barriers[1].
  for (std::size_t i = 0; i < list->size(); ++i) {
    const std::string* barrier = (*list)[i].if_string();
    if (!barrier) {
      return std::unexpected(fmt::format(
          "recovery-status-invalid: barriers[{}] is not a string (preserved, human disposition required)", i));
    }
    kept.push_back(*barrier);
  }
  return kept;
}

// A file name as text: bytes that are not well-formed UTF-8 become U+FFFD.
std::string lossy_text(std::string_view bytes) {
  std::string out;
  // Each pass copies the well-formed prefix, emits one replacement character for the faulty
  // sequence and skips that sequence's length. The loop continues until no fault remains.
  while (!bytes.empty()) {
    auto fault = text::find_utf8_fault(bytes);
    if (!fault) {
      out.append(bytes);
      break;
    }
    out.append(bytes.substr(0, fault->index));
    out += "\xEF\xBF\xBD";
    bytes.remove_prefix(fault->index + fault->length);
  }
  return out;
}

// A journal moved aside earlier stays evidence until a person takes it
// away, even when the recovery status that named it was removed.
void scan_for_corrupt_journal(OwnerState& state, platform::Directory* root) {
  const auto& barriers = state.recovery_barriers();
  // A journal-corrupt barrier already in the state covers the evidence, so at most one such
  // barrier is added.
  if (std::any_of(barriers.begin(), barriers.end(), [](const auto& b) { return b.starts_with("journal-corrupt"); })) {
    return;
  }
  if (!root) return;
  auto names = root->list();
  if (!names) return;
  for (const auto& name : *names) {
    if (name.starts_with(kCorruptJournalPrefix)) {
      state.add_recovery_barrier(
          fmt::format("journal-corrupt: undispositioned evidence preserved ({})", lossy_text(name)));
      // Stops at the first match, so a single barrier stands for every moved-aside journal
      // present.
      return;
    }
  }
}

}  // namespace

void recovery_status_load(OwnerState& state, const RecordIo& io, const std::string& data_root) {
  // A status that cannot be read may hold barriers that must come back:
  // it is frozen, so no rewrite replaces them with fewer.
  auto root = io.fs.open_directory(data_root);
  // A missing data root is treated as a first start and adds nothing. Any other failure to open it
  // freezes the status.
  if (!root) {
    if (!root.error().not_found()) {
      state.freeze_recovery_status_with_barrier(fmt::format("recovery-status-unreadable: {}", root.error().message()));
    }
    scan_for_corrupt_journal(state, nullptr);
    return;
  }
  auto bytes = internal::read_record_file(**root, kRecoveryStatusFile);
  if (!bytes) {
    state.freeze_recovery_status_with_barrier(fmt::format("recovery-status-unreadable: {}", bytes.error().message()));
  } else if (*bytes) {
    // A document we cannot read is left exactly as it is, as evidence.
    auto kept = kept_barriers(**bytes);
    if (!kept) {
      state.freeze_recovery_status_with_barrier(std::move(kept.error()));
    } else {
      for (auto& barrier : *kept) state.add_recovery_barrier(std::move(barrier));
    }
  }
  // The scan runs whatever happened to the status document, because evidence in the root is judged
  // apart from it.
  scan_for_corrupt_journal(state, root->get());
}

std::string recovery_status_text(const RecoveryRequired& status) { return json::to_text(status, json::Style::pretty); }

std::expected<void, CoreError> recovery_status_persist(OwnerState& state, const RecordIo& io,
                                                       const std::string& data_root) {
  if (state.recovery_status_frozen()) {
    log::info(kStateLogTarget, "Recovery status frozen: preserving unsupported on-disk document");
    return {};
  }
  auto root = io.fs.open_directory(data_root);
  // With no barriers the file is removed, so its absence means there are no barriers. A missing
  // root or an already missing file counts as done.
  if (state.recovery_barriers().empty()) {
    if (!root) {
      if (root.error().not_found()) return {};
      return io_failure(fmt::format("recovery status remove failed: {}", root.error().message()));
    }
    auto removed = (*root)->unlink(kRecoveryStatusFile);
    if (!removed && !removed.error().not_found()) {
      return io_failure(fmt::format("recovery status remove failed: {}", removed.error().message()));
    }
    return {};
  }
  if (!root) return io_failure(fmt::format("journal write failed: {}", root.error().message()));
  // The schema is always written as 1, which is the only value the load accepts.
  const std::string text = recovery_status_text(RecoveryRequired{1, state.recovery_barriers()});
  return internal::replace_record_file(**root, kRecoveryStatusFile, text, internal::RecordFamily::recovery_status);
}

}  // namespace launcher_core::owner_state

LAUNCHER_JSON_COMPILE(launcher_core::owner_state::RecoveryRequired);
