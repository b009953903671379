/*
 * Turns an ActivationRecord into JSON text and back through the generic record codec; the key
 * order and omission rules that make equal records give equal bytes come from the header's
 * json_record functions.
 */
#include "install/activation_records.hpp"

#include "json/record_codec.hpp"

namespace launcher_core::install {

std::string activation_record_write_json(const ActivationRecord& record) { return json::to_text(record); }

json::Result<ActivationRecord> activation_record_read_json(std::string_view text) {
  return json::from_text<ActivationRecord>(text);
}

}  // namespace launcher_core::install

LAUNCHER_JSON_COMPILE(launcher_core::install::GenerationRef);
LAUNCHER_JSON_COMPILE(launcher_core::install::PendingAttempt);
LAUNCHER_JSON_COMPILE(launcher_core::install::CrashStamp);
LAUNCHER_JSON_COMPILE(launcher_core::install::DigestCrashes);
LAUNCHER_JSON_COMPILE(launcher_core::install::ActivationRecord);
