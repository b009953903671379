/*
 * Writes and reads a CompletionRecord as JSON text through the generic record codec, with the
 * fields and their order taken from the header's json_record.
 */
#include "install/completion_records.hpp"

#include "json/record_codec.hpp"

namespace launcher_core::install {

std::string completion_record_write_json(const CompletionRecord& record) { return json::to_text(record); }

json::Result<CompletionRecord> completion_record_read_json(std::string_view text) {
  return json::from_text<CompletionRecord>(text);
}

}  // namespace launcher_core::install

LAUNCHER_JSON_COMPILE(launcher_core::install::CompletionRecord);
