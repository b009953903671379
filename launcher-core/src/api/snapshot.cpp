#include "api/channel_visibility.hpp"
#include "api/handlers.hpp"
#include "checker/checker_state.hpp"
#include "checker/update_summaries.hpp"

namespace launcher_core::api {

namespace {

// What the owner state holds, copied in one hold of its lock so that the
// cursor, instances, settings and barriers describe one moment.
protocol::SnapshotResponse copy_owner_state(owner::SharedOwnerState& shared) {
  protocol::SnapshotResponse response;
  auto state = shared.lock();
  response.instances.reserve(state->live_instances.size());
  for (const auto& [id, record] : state->live_instances) {
    response.instances.push_back({record.instance_id, record.game, record.channel, record.profile, record.pid,
                                  record.status, record.version_digest, std::nullopt});
  }
  response.settings = state->settings;
  response.epoch = state->epoch();
  response.cursor = state->last_sequence();
  response.recovery_barrier = state->recovery_barriers();
  return response;
}

// The built-in pairs, those the checker has state for and those installed
// here (the scan `list_games` uses: games only, never the launcher's own
// generations), each visible one with its summary. A checker state that
// cannot be read counts as one without channels.
std::vector<protocol::UpdateSummary> visible_updates(const CommandContext& context) {
  auto store = install_store_for(context);
  if (!store) return {};
  const auto& services = context.services();
  checker::CheckerState state;
  if (context.root()) {
    if (auto loaded = checker::checker_state_load(services.files, services.random, *context.root())) {
      state = std::move(*loaded);
    }
  }
  checker::GameChannelList pairs;
  for (auto& pair : checker::builtin_game_channels()) pairs.add(std::move(pair));
  checker::add_checker_channel_keys(state, pairs);
  for (auto& pair : installed_game_channels(services.files, store->root())) pairs.add(std::move(pair));
  std::vector<checker::GameChannel> targets;
  for (const auto& pair : pairs.pairs()) {
    if (channel_is_visible(context, pair.game, pair.channel)) targets.push_back(pair);
  }
  return checker::update_summaries_for_targets(targets, *store, state.channels);
}

}  // namespace

// Never fails. Without an owner state (never in the owner) the answer is
// the default snapshot: empty lists, empty epoch, cursor 0, default
// settings.
HandlerResult<protocol::SnapshotResponse> handle_snapshot(CommandContext& context) {
  if (!context.owner_state()) return protocol::SnapshotResponse{};
  auto response = copy_owner_state(*context.owner_state());
  response.updates = visible_updates(context);
  return response;
}

}  // namespace launcher_core::api
