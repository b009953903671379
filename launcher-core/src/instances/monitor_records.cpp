/*
 * JSON readers and compact writers for the monitor argument, the monitor record and the readiness
 * acknowledgement. Each goes through the shared codec with the field table declared beside its
 * type; unlike the instance record, the writers use the default style rather than pretty.
 */
#include "instances/monitor_records.hpp"

#include "json/record_codec.hpp"

namespace launcher_core::instances {

json::Result<MonitorSpec> monitor_spec_read_json(std::string_view text) { return json::from_text<MonitorSpec>(text); }

json::Result<MonitorRecord> monitor_record_read_json(std::string_view text) {
  return json::from_text<MonitorRecord>(text);
}

json::Result<AckPayload> ack_payload_read_json(std::string_view text) { return json::from_text<AckPayload>(text); }

std::string monitor_spec_write_json(const MonitorSpec& spec) { return json::to_text(spec); }
std::string monitor_record_write_json(const MonitorRecord& record) { return json::to_text(record); }
std::string ack_payload_write_json(const AckPayload& ack) { return json::to_text(ack); }

}  // namespace launcher_core::instances

LAUNCHER_JSON_COMPILE(launcher_core::instances::MonitorSpec);
LAUNCHER_JSON_COMPILE(launcher_core::instances::MonitorRecord);
LAUNCHER_JSON_COMPILE(launcher_core::instances::AckPayload);
