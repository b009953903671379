#include "api/channel_visibility.hpp"
#include "api/handlers.hpp"
#include "checker/checker_state.hpp"
#include "checker/update_summaries.hpp"
#include "checker/update_targets.hpp"

namespace launcher_core::api {

namespace {

// What the owner state holds, copied in one hold of its lock so that the
// cursor, instances, settings and barriers describe one moment.
protocol::SnapshotResponse copy_owner_state(owner_state::SharedOwnerState& shared) {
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

// Every update target (the built-in pairs, those the checker has state
// for, and every pair two levels deep under the install root, the
// launcher's own generations and empty channel directories included), each
// visible one with its summary. A checker state that cannot be read counts
// as one without channels: the snapshot never fails on it.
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
  std::vector<checker::GameChannel> targets;
  for (auto& pair : checker::update_targets_all(services.files, store->root(), state)) {
    if (channel_is_visible(context, pair.game, pair.channel)) targets.push_back(std::move(pair));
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
