#include <algorithm>

#include "api/channel_visibility.hpp"
#include "api/game_list_cache.hpp"
#include "api/handlers.hpp"
#include "checker/checker_state.hpp"
#include "install/install_store.hpp"

namespace launcher_core::api {

namespace {

void add_visible_channel(std::vector<protocol::GameSummary>& games, const checker::GameChannel& pair) {
  auto game = std::find_if(games.begin(), games.end(), [&](const auto& g) { return g.id == pair.game; });
  if (game == games.end()) {
    games.push_back({pair.game, pair.game, {pair.channel}});
    return;
  }
  auto& channels = game->channels;
  if (std::find(channels.begin(), channels.end(), pair.channel) == channels.end()) channels.push_back(pair.channel);
}

// The built-in pairs, the pairs the update checker has state for, then
// the games installed here; each game with its visible channels. A checker
// state that cannot be read or is corrupt fails the command with the
// checker's error: the list would otherwise drop the games known only from
// that file without a word. (The snapshot, which reports updates, goes on
// without it instead.)
HandlerResult<protocol::ListGamesResponse> list_games(CommandContext& context, FolderReads& reads) {
  const auto& services = context.services();
  checker::GameChannelList pairs;
  for (auto& pair : checker::builtin_game_channels()) pairs.add(std::move(pair));
  if (context.root()) {
    auto state = checker::checker_state_load(services.files, services.random, *context.root());
    if (!state) return std::unexpected(std::move(state.error()));
    checker::add_checker_channel_keys(*state, pairs);
  }
  if (auto installs = installs_dir_of(context)) {
    for (auto& pair : installed_game_channels(services.files, *installs, reads)) pairs.add(std::move(pair));
  }
  protocol::ListGamesResponse response;
  for (const auto& pair : pairs.pairs()) {
    // The update checker looks at the self-update's generations folder as
    // at any pair under the install root and keeps a key for it; that
    // folder is still never a game.
    if (!install::is_game_folder_name(pair.game)) continue;
    if (channel_is_visible(context, pair.game, pair.channel, reads)) add_visible_channel(response.games, pair);
  }
  return response;
}

}  // namespace

// The owner's list comes from its data root's watched folders, kept while
// they do not change; a context without a data root lists every time.
HandlerResult<protocol::ListGamesResponse> handle_list_games(CommandContext& context) {
  auto listing = [&context](FolderReads& reads) { return list_games(context, reads); };
  if (!context.root()) {
    FolderReads unwatched;
    return listing(unwatched);
  }
  return context.game_list_cache().answer(*context.root(), listing);
}

}  // namespace launcher_core::api
