/*
 * Binds the checker state records to the project's JSON codec: the two functions serialise and
 * parse through the field tables in the header, which the macros below instantiate.
 */
#include "checker/checker_state_records.hpp"

#include "json/record_codec.hpp"

namespace launcher_core::checker {

std::string checker_state_write_json(const CheckerState& state) { return json::to_text(state); }

json::Result<CheckerState> checker_state_read_json(std::string_view text) {
  return json::from_text<CheckerState>(text);
}

}  // namespace launcher_core::checker

LAUNCHER_JSON_COMPILE(launcher_core::checker::ChannelSnapshot);
LAUNCHER_JSON_COMPILE(launcher_core::checker::CheckerState);
