/*
 * Converts commit gates to and from JSON text through the shared record codec, using the field
 * table declared with the type.
 */
#include "selfupdate_records/commit_gate_records.hpp"

#include "json/record_codec.hpp"

namespace launcher_core::selfupdate_records {

std::string commit_gate_write_json(const CommitGate& gate) { return json::to_text(gate); }

json::Result<CommitGate> commit_gate_read_json(std::string_view text) { return json::from_text<CommitGate>(text); }

}  // namespace launcher_core::selfupdate_records

LAUNCHER_JSON_COMPILE(launcher_core::selfupdate_records::CommitGate);
