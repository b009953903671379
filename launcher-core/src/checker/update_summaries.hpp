#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checker/checker_state_records.hpp"
#include "checker/update_targets.hpp"
#include "install/install_store.hpp"
#include "install/launch_attempts.hpp"
#include "protocol/update_check_contract.hpp"

// What the checker reports of a channel without fetching anything: the
// active release it finds installed against what its state last recorded.
namespace launcher_core::checker {

// The verdict of a stored word; any word but the six (the empty one
// included) is `up_to_date`.
[[nodiscard]] protocol::RolloutVerdict rollout_verdict_parse(std::string_view word);

// One summary from the channel's active release (none: not installed), the
// checker's snapshot of it and the time of its last check attempt.
[[nodiscard]] protocol::UpdateSummary update_summary_build(const GameChannel& target,
                                                           const std::optional<install::InstalledRef>& active,
                                                           const ChannelSnapshot& snapshot,
                                                           std::optional<std::uint64_t> last_checked);

// One summary per target, in target order. A target whose installed
// release cannot be read counts as not installed; a target without a
// snapshot under "<game>/<channel>" reads the default one ("up_to_date").
[[nodiscard]] std::vector<protocol::UpdateSummary> update_summaries_for_targets(
    const std::vector<GameChannel>& targets, const install::InstallStore& store,
    const std::map<std::string, ChannelSnapshot>& channels);

}  // namespace launcher_core::checker
