/*
 * Converts an instance record to pretty JSON text and back, through the shared record codec and
 * the field table declared with the type.
 */
#include "instances/instance_records.hpp"

#include "json/record_codec.hpp"

namespace launcher_core::instances {

std::string instance_record_write_json(const InstanceRecord& record) {
  return json::to_text(record, json::Style::pretty);
}

json::Result<InstanceRecord> instance_record_read_json(std::string_view text) {
  return json::from_text<InstanceRecord>(text);
}

}  // namespace launcher_core::instances

LAUNCHER_JSON_COMPILE(launcher_core::instances::InstanceRecord);
