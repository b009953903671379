/*
 * Parses a generation receipt from JSON text through the record codec that json_record in the
 * header describes; no field value is judged here.
 */
#include "launcher_generations/launcher_generation_receipt.hpp"

#include "json/record_codec.hpp"

namespace launcher_core::launcher_generations {

json::Result<GenerationReceipt> generation_receipt_read_json(std::string_view text) {
  return json::from_text<GenerationReceipt>(text);
}

}  // namespace launcher_core::launcher_generations

LAUNCHER_JSON_COMPILE(launcher_core::launcher_generations::GenerationReceipt);
