/*
 * Turns the generation pointer into JSON text and back with the record codec, using the field
 * tables from the header's json_record. The compilations at the end build those codecs.
 */
#include "selfupdate_records/launcher_generation_pointer.hpp"

#include "json/record_codec.hpp"

namespace launcher_core::selfupdate_records {

std::string generation_pointer_write_json(const GenerationPointer& pointer) { return json::to_text(pointer); }

json::Result<GenerationPointer> generation_pointer_read_json(std::string_view text) {
  return json::from_text<GenerationPointer>(text);
}

}  // namespace launcher_core::selfupdate_records

LAUNCHER_JSON_COMPILE(launcher_core::selfupdate_records::GenerationSlot);
LAUNCHER_JSON_COMPILE(launcher_core::selfupdate_records::GenerationPointer);
