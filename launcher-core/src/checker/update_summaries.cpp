/*
 * Reports each channel from stored data alone: the active release read from the install store
 * against the checker's last snapshot. `update_summaries_for_targets` looks both up per target and
 * `update_summary_build` formats the versions. An update is offered only for an eligible verdict
 * whose candidate `offers_update` accepts.
 */
#include "checker/update_summaries.hpp"

#include <fmt/format.h>

#include "json/json.hpp"

namespace launcher_core::checker {

using protocol::RolloutVerdict;

// Any word that does not parse falls back to `up_to_date`.
RolloutVerdict rollout_verdict_parse(std::string_view word) {
  return json::from_word<RolloutVerdict>(word).value_or(RolloutVerdict::up_to_date);
}

namespace {

// No candidate: no update. Nothing installed: any candidate is one. Either release sequence
// unknown: none. Otherwise the digest must differ and the sequence be strictly higher; for
// example, active 5/A against candidate 6/B is an update, but 6/A is not.
bool offers_update(const std::optional<install::InstalledRef>& active, const ChannelSnapshot& snapshot) {
  if (!snapshot.candidate_digest) return false;
  if (!active) return true;
  if (!active->release_sequence || !snapshot.candidate_release_sequence) return false;
  return *snapshot.candidate_digest != active->digest &&
         *snapshot.candidate_release_sequence > *active->release_sequence;
}

}  // namespace

protocol::UpdateSummary update_summary_build(const GameChannel& target,
                                             const std::optional<install::InstalledRef>& active,
                                             const ChannelSnapshot& snapshot,
                                             std::optional<std::uint64_t> last_checked) {
  protocol::UpdateSummary summary;
  summary.game = target.game;
  summary.channel = target.channel;
  summary.installed = active.has_value();
  // Set only when a release is installed and its sequence is known.
  if (active && active->release_sequence) summary.current_version = fmt::format("{}", *active->release_sequence);
  if (snapshot.candidate_release_sequence) {
    summary.candidate_version = fmt::format("{}", *snapshot.candidate_release_sequence);
  } else {
    // With no candidate sequence, the candidate mirrors the current version, or "0" when that is
    // absent too.
    summary.candidate_version = summary.current_version.value_or("0");
  }
  summary.rollout_verdict = rollout_verdict_parse(snapshot.rollout_verdict);
  summary.has_update = summary.rollout_verdict == RolloutVerdict::eligible && offers_update(active, snapshot);
  summary.last_checked = last_checked;
  return summary;
}

std::vector<protocol::UpdateSummary> update_summaries_for_targets(
    const std::vector<GameChannel>& targets, const install::InstallStore& store,
    const std::map<std::string, ChannelSnapshot>& channels) {
  static const ChannelSnapshot kNoSnapshot;
  std::vector<protocol::UpdateSummary> summaries;
  summaries.reserve(targets.size());
  for (const auto& target : targets) {
    auto installed = install::install_installed_release(store, target.game, target.channel);
    // A failed read counts the same as not installed.
    const std::optional<install::InstalledRef> release = installed ? installed->active : std::nullopt;
    auto found = channels.find(fmt::format("{}/{}", target.game, target.channel));
    const ChannelSnapshot& snapshot = found == channels.end() ? kNoSnapshot : found->second;
    std::optional<std::uint64_t> last_checked;
    // A `last_attempt` of 0 means never attempted, so no time is reported.
    if (snapshot.last_attempt != 0) last_checked = snapshot.last_attempt;
    summaries.push_back(update_summary_build(target, release, snapshot, last_checked));
  }
  return summaries;
}

}  // namespace launcher_core::checker
