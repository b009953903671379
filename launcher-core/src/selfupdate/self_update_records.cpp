/*
 * Converts the self-update journal and the recovery metadata to and from JSON text through the
 * shared record codec. Each reader returns a json::Result, so text that does not decode comes back
 * as that result's error rather than as a record.
 */
#include "selfupdate/self_update_records.hpp"

#include "json/record_codec.hpp"

namespace launcher_core::selfupdate {

std::string self_update_journal_write_json(const SelfUpdateJournal& journal) { return json::to_text(journal); }

json::Result<SelfUpdateJournal> self_update_journal_read_json(std::string_view text) {
  return json::from_text<SelfUpdateJournal>(text);
}

std::string recovery_metadata_write_json(const RecoveryMetadata& metadata) { return json::to_text(metadata); }

json::Result<RecoveryMetadata> recovery_metadata_read_json(std::string_view text) {
  return json::from_text<RecoveryMetadata>(text);
}

}  // namespace launcher_core::selfupdate

LAUNCHER_JSON_COMPILE(launcher_core::selfupdate::SelfUpdateJournal);
LAUNCHER_JSON_COMPILE(launcher_core::selfupdate::RecoveryMetadata);
