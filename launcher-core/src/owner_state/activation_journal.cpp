#include <fmt/format.h>

#include <chrono>
#include <type_traits>
#include <utility>

#include "instances/owner_activation_records.hpp"
#include "log/log.hpp"
#include "owner_state/internal/record_files.hpp"
#include "owner_state/recovery_records.hpp"
#include "platform/durable_write.hpp"

namespace launcher_core::owner_state {

namespace {

using internal::kStateLogTarget;
using protocol::io_failure;

struct JournalEntry {
  std::string id;
  bool pending = false;
};

// The journal's entries as it lists them, or the barrier text that says
// why the document cannot be taken as a journal.
std::expected<std::vector<JournalEntry>, std::string> journal_entries(const json::Value& document) {
  const json::Object* object = document.if_object();
  if (!object) return std::unexpected("journal-schema-invalid: document is not a JSON object");
  const json::Value* schema = object->find("schema");
  const json::Number* number = schema ? schema->if_number() : nullptr;
  if (!number || number->kind != json::Number::Kind::u64) {
    return std::unexpected("journal-schema-invalid: missing required 'schema' field");
  }
  if (number->u != 1) {
    return std::unexpected(
        fmt::format("journal-schema-unsupported: {} (preserved, human disposition required)", number->u));
  }
  const json::Value* activations = object->find("activations");
  const json::Array* list = activations ? activations->if_array() : nullptr;
  if (!list) return std::unexpected("journal-schema-invalid: missing required 'activations' field");

  std::vector<JournalEntry> entries;
  for (std::size_t i = 0; i < list->size(); ++i) {
    const json::Value& entry = (*list)[i];
    const json::Value* id_value = entry.find("id");
    const std::string* id = id_value ? id_value->if_string() : nullptr;
    if (!id) return std::unexpected(fmt::format("journal-schema-invalid: activation[{}] missing required 'id'", i));
    const json::Value* status = entry.find("status");
    bool pending = false;
    if (status) {
      const std::string* word = status->if_string();
      if (!word) {
        return std::unexpected(fmt::format("journal-schema-invalid: activation '{}' has non-string status {}", *id,
                                           json::to_text(*status)));
      }
      if (*word == "pending") {
        pending = true;
      } else if (*word != "committed") {
        return std::unexpected(
            fmt::format("journal-schema-invalid: activation '{}' has unknown status '{}'", *id, *word));
      }
    }
    entries.push_back({*id, pending});
  }
  return entries;
}

// The wall-clock time in nanoseconds since the Unix epoch, signed. The
// system clock counts in signed 64-bit nanoseconds here, so every reading
// fits.
std::int64_t corrupt_journal_stamp(const platform::Clock& clock) {
  static_assert(std::is_same_v<std::chrono::system_clock::duration, std::chrono::nanoseconds>);
  return clock.now_system().time_since_epoch().count();
}

// A journal that is not JSON at all: the barrier is made durable first,
// then the document is moved aside, so that a crash in between still
// leaves the barrier on disk. A journal that cannot be moved aside is
// frozen where it is: the fresh journal written at the end of start-up
// must never replace the only copy of the evidence.
std::expected<void, CoreError> move_corrupt_journal_aside(OwnerState& state, const RecordIo& io,
                                                          const std::string& data_root, platform::Directory& root) {
  state.add_recovery_barrier("journal-corrupt: moved aside, human disposition required");
  if (auto persisted = recovery_status_persist(state, io, data_root); !persisted) return persisted;
  const std::string aside = fmt::format("{}{}", kCorruptJournalPrefix, corrupt_journal_stamp(io.clock));
  // The move must be durable before anything can take the journal's name:
  // otherwise a crash could keep the new journal and undo the move.
  auto moved = platform::move_durably(root, kActivationJournalFile, root, aside, platform::Overwrite::no);
  if (!moved) {
    state.freeze_journal_with_barrier(
        fmt::format("journal-corrupt: not moved aside ({}), preserved in place, human disposition required",
                    moved.error().message()));
    return {};
  }
  log::info(kStateLogTarget, fmt::format("Quarantined corrupt journal to {}", root.child_path(aside)));
  return {};
}

}  // namespace

std::expected<void, CoreError> activation_journal_load(OwnerState& state, const RecordIo& io,
                                                       const std::string& data_root) {
  // A journal that cannot be read (a link, a special file, an I/O error)
  // may still hold pending activations: it is frozen, so that the journal
  // written at the end of start-up never replaces what nobody could read.
  auto root = io.fs.open_directory(data_root);
  if (!root) {
    if (!root.error().not_found()) {
      state.freeze_journal_with_barrier(fmt::format("journal-unreadable: {}", root.error().message()));
    }
    return {};
  }
  auto bytes = internal::read_record_file(**root, kActivationJournalFile);
  if (!bytes) {
    state.freeze_journal_with_barrier(fmt::format("journal-unreadable: {}", bytes.error().message()));
    return {};
  }
  if (!*bytes) return {};
  const std::string& text = **bytes;

  // The older form: a plain list of committed activation ids.
  if (auto ids = json::from_text<std::vector<std::string>>(text)) {
    for (auto& id : *ids) state.committed_activations.add(std::move(id));
    return {};
  }
  auto document = json::from_text<json::Value>(text);
  if (!document) return move_corrupt_journal_aside(state, io, data_root, **root);

  auto entries = journal_entries(*document);
  if (!entries) {
    // Nothing of a journal we cannot fully read is applied.
    state.freeze_journal_with_barrier(std::move(entries.error()));
    return {};
  }
  for (auto& entry : *entries) {
    if (entry.pending) {
      state.add_recovery_barrier(fmt::format("pending-activation: {}", entry.id));
      state.pending_activations.add(std::move(entry.id));
    } else {
      state.committed_activations.add(std::move(entry.id));
    }
  }
  return {};
}

std::string activation_journal_text(const OwnerState& state) {
  instances::OwnerActivationJournal journal;
  for (const auto& id : state.committed_activations.items()) {
    journal.activations.push_back({id, instances::OwnerActivationStatus::committed});
  }
  for (const auto& id : state.pending_activations.items()) {
    if (state.committed_activations.contains(id)) continue;
    journal.activations.push_back({id, instances::OwnerActivationStatus::pending});
  }
  return instances::owner_activation_journal_write_json(journal);
}

std::expected<void, CoreError> activation_journal_persist(OwnerState& state, const RecordIo& io,
                                                          const std::string& data_root) {
  if (state.journal_frozen()) {
    log::info(kStateLogTarget, "Journal frozen: preserving unsupported on-disk document");
    return {};
  }
  const std::string text = activation_journal_text(state);
  auto root = io.fs.open_directory(data_root);
  if (!root) return io_failure(fmt::format("journal write failed: {}", root.error().message()));
  return internal::replace_record_file(**root, kActivationJournalFile, text,
                                       internal::RecordFamily::activation_journal);
}

}  // namespace launcher_core::owner_state
