/*
 * Names each recovery outcome by looking up its variant index in a fixed table.
 */
#include "selfupdate_handoff/recovery_outcome.hpp"

#include <array>

namespace launcher_core::selfupdate_handoff {

std::string_view recovery_outcome_name(const RecoveryOutcome& outcome) {
  // Sized to the variant, so the names must follow its alternative order.
  static constexpr std::array<std::string_view, std::variant_size_v<RecoveryOutcome>> kNames{
      "ServeActive", "ServeSource",    "ServeTarget", "WinnerHolds", "RelaunchTarget",
      "WindowOpen",  "RepairRequired", "Stranded",    "NoGeneration"};
  return kNames[outcome.index()];
}

}  // namespace launcher_core::selfupdate_handoff
