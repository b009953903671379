/*
 * Collects the owner's running game instances into a supervision export and writes it through the
 * record store. The owner state is locked only for the scan, and the list is sorted after the lock
 * is released. `export_supervised_children` passes that export straight to
 * `supervision_export_write`.
 */
#include "selfupdate_staging/supervised_children_export.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <tuple>

namespace launcher_core::selfupdate_staging {

selfupdate_records::SupervisionExport supervised_children(owner_state::SharedOwnerState* state,
                                                          std::string_view operation_id) {
  // Without a state, the export keeps its operation id and an empty child list.
  selfupdate_records::SupervisionExport supervision{1, std::string(operation_id), {}};
  if (state == nullptr) return supervision;
  {
    auto held = state->lock();
    for (const auto& [id, record] : held->live_instances) {
      const auto identity = record.identity();
      // Instances that are not running, have pid 0 or lack a complete identity are skipped without
      // any error.
      if (record.status != "running" || record.pid == 0 || !identity) continue;
      constexpr instances::Nanos128 kLargest = std::numeric_limits<std::uint64_t>::max();
      supervision.children.push_back(selfupdate_records::SupervisedChild{
          record.game, record.channel, record.profile, record.pid,
          std::min(identity->process_start_time_nanos, kLargest), identity->boot_identity});
    }
  }
  // The live table is a hash map; the export lists its children in one
  // order whatever the table's.
  std::sort(supervision.children.begin(), supervision.children.end(), [](const auto& a, const auto& b) {
    // Ties on game, channel and profile fall to the pid, so two instances of the same profile
    // still sort in one order.
    return std::tie(a.game, a.channel, a.profile, a.pid) < std::tie(b.game, b.channel, b.profile, b.pid);
  });
  return supervision;
}

selfupdate_records::Checked export_supervised_children(platform::FileSystem& fs,
                                                       const selfupdate_records::SelfUpdateLayout& layout,
                                                       owner_state::SharedOwnerState* state,
                                                       std::string_view operation_id) {
  return selfupdate_records::supervision_export_write(fs, layout, supervised_children(state, operation_id));
}

}  // namespace launcher_core::selfupdate_staging
