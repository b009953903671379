/*
 * Converts the owner activation journal to pretty JSON text and back through the shared record
 * codec; the reader takes the whole text and returns the codec's result.
 */
#include "instances/owner_activation_records.hpp"

#include "json/record_codec.hpp"

namespace launcher_core::instances {

std::string owner_activation_journal_write_json(const OwnerActivationJournal& journal) {
  return json::to_text(journal, json::Style::pretty);
}

json::Result<OwnerActivationJournal> owner_activation_journal_read_json(std::string_view text) {
  return json::from_text<OwnerActivationJournal>(text);
}

}  // namespace launcher_core::instances

LAUNCHER_JSON_COMPILE(launcher_core::instances::OwnerActivationEntry);
LAUNCHER_JSON_COMPILE(launcher_core::instances::OwnerActivationJournal);
