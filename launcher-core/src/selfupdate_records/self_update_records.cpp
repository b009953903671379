/*
 * Builds a fresh journal from recovery metadata and turns journals and recovery metadata into JSON
 * text and back through the shared record codec, which follows the field tables declared beside
 * each type. The readers return the codec's result unchanged, an error for text that does not
 * decode.
 */
#include "selfupdate_records/self_update_records.hpp"

#include <utility>

#include "json/record_codec.hpp"

namespace launcher_core::selfupdate_records {

SelfUpdateJournal journal_of_operation(const RecoveryMetadata& metadata, std::string state, std::uint64_t parent_pid,
                                       std::uint64_t updated_at) {
  SelfUpdateJournal journal;
  // The schema version is always 1, whatever `metadata.schema` holds; the metadata's channel and
  // created_at have no place in the journal.
  journal.schema_version = 1;
  journal.operation_id = metadata.operation_id;
  // Stored as given and not checked against JournalState, so a word this build does not know is
  // kept.
  journal.state = std::move(state);
  journal.source_version = metadata.source_version;
  journal.target_version = metadata.target_version;
  journal.artifact_digest = metadata.artifact_digest;
  journal.source_build_identity = metadata.source_build_identity;
  journal.target_build_identity = metadata.target_build_identity;
  journal.source_generation_path = metadata.source_generation_path;
  journal.target_generation_path = metadata.target_generation_path;
  journal.active_pointer_path = metadata.active_pointer_path;
  // Child pid, child identity, nonce and failure reason keep their empty defaults.
  journal.parent_pid = parent_pid;
  journal.updated_at = updated_at;
  return journal;
}

std::string self_update_journal_write_json(const SelfUpdateJournal& journal) { return json::to_text(journal); }

json::Result<SelfUpdateJournal> self_update_journal_read_json(std::string_view text) {
  return json::from_text<SelfUpdateJournal>(text);
}

std::string recovery_metadata_write_json(const RecoveryMetadata& metadata) { return json::to_text(metadata); }

json::Result<RecoveryMetadata> recovery_metadata_read_json(std::string_view text) {
  return json::from_text<RecoveryMetadata>(text);
}

}  // namespace launcher_core::selfupdate_records

LAUNCHER_JSON_COMPILE(launcher_core::selfupdate_records::SelfUpdateJournal);
LAUNCHER_JSON_COMPILE(launcher_core::selfupdate_records::RecoveryMetadata);
