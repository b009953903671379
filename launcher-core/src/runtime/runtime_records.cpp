/*
 * Turns the runtime completion record and the diagnostic envelope into JSON text and back through
 * the shared record codec, using the field tables that the header declares for each type.
 */
#include "runtime/runtime_records.hpp"

#include "json/record_codec.hpp"

namespace launcher_core::runtime {

std::string runtime_completion_write_json(const RuntimeCompletion& completion) { return json::to_text(completion); }

json::Result<RuntimeCompletion> runtime_completion_read_json(std::string_view text) {
  return json::from_text<RuntimeCompletion>(text);
}

json::Result<Envelope> envelope_read_json(std::string_view descriptor) { return json::from_text<Envelope>(descriptor); }

}  // namespace launcher_core::runtime

LAUNCHER_JSON_COMPILE(launcher_core::runtime::RuntimeCompletion);
LAUNCHER_JSON_COMPILE(launcher_core::runtime::Envelope);
