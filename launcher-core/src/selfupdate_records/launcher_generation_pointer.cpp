#include "selfupdate_records/launcher_generation_pointer.hpp"

#include "json/record_codec.hpp"

namespace launcher_core::selfupdate_records {

std::string launcher_generation_pointer_write_json(const LauncherGenerationPointer& pointer) {
  return json::to_text(pointer);
}

json::Result<LauncherGenerationPointer> launcher_generation_pointer_read_json(std::string_view text) {
  return json::from_text<LauncherGenerationPointer>(text);
}

}  // namespace launcher_core::selfupdate_records

LAUNCHER_JSON_COMPILE(launcher_core::selfupdate_records::LauncherGenerationSlot);
LAUNCHER_JSON_COMPILE(launcher_core::selfupdate_records::LauncherGenerationPointer);
