/*
 * Serializes activation journals to and from JSON and checks them. `activation_journal_for` stores
 * the old activation record whole, together with its SHA-256. Of the next record it keeps only the
 * active reference and the generation. The digest covers the record's own JSON writing, so
 * `activation_journal_intact` can recompute it from the parsed old record and compare it with the
 * stored text.
 */
#include "install/activation_journal_records.hpp"

#include <utility>

#include "crypto/sha256.hpp"
#include "json/record_codec.hpp"

namespace launcher_core::install {

std::string activation_journal_write_json(const ActivationJournal& journal) { return json::to_text(journal); }

json::Result<ActivationJournal> activation_journal_read_json(std::string_view text) {
  return json::from_text<ActivationJournal>(text);
}

std::string activation_record_sha256(const ActivationRecord& record) {
  return crypto::sha256_hex(activation_record_write_json(record));
}

ActivationJournal activation_journal_for(std::string operation_id, const ActivationRecord& old_record,
                                         const ActivationRecord& next_record) {
  ActivationJournal journal;
  journal.schema = 1;
  journal.operation_id = std::move(operation_id);
  journal.old_record = old_record;
  journal.old_record_sha256 = activation_record_sha256(old_record);
  journal.next_active = next_record.active;
  journal.next_generation = next_record.generation;
  return journal;
}

bool activation_journal_intact(const ActivationJournal& journal) {
  if (journal.schema != 1) return false;
  const std::string fresh = activation_record_sha256(journal.old_record);
  // An empty fresh digest is never accepted, even when the stored digest is empty too.
  return !fresh.empty() && fresh == journal.old_record_sha256;
}

}  // namespace launcher_core::install

LAUNCHER_JSON_COMPILE(launcher_core::install::ActivationJournal);
