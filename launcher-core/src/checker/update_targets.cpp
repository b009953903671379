/*
 * Gathers the game/channel pairs an update check covers. `GameChannelList` keeps pairs in
 * first-seen order and drops repeats. `update_targets_all` merges the built-in pairs, the checker
 * state's channel keys and the install root's two-level directory names. `update_targets_select`
 * first checks any explicit game or channel for safe ids, then narrows the set from them.
 */
#include "checker/update_targets.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "text/safe_id.hpp"

namespace launcher_core::checker {

void GameChannelList::add(GameChannel pair) {
  // Linear search; the first occurrence keeps its place.
  if (std::find(pairs_.begin(), pairs_.end(), pair) == pairs_.end()) pairs_.push_back(std::move(pair));
}

std::vector<GameChannel> builtin_game_channels() { return {{"tamsel", "live"}, {"tamsel", "beta"}, {"quon", "live"}}; }

void add_checker_channel_keys(const CheckerState& state, GameChannelList& list) {
  for (const auto& [key, snapshot] : state.channels) {
    // Splits at the first slash, so in "a/b/c" the game is "a" and the channel is "b/c", which
    // must still pass the safe-id check.
    const auto slash = key.find('/');
    if (slash == std::string::npos) continue;
    std::string game = key.substr(0, slash);
    std::string channel = key.substr(slash + 1);
    if (!text::is_safe_id(game) || !text::is_safe_id(channel)) continue;
    list.add({std::move(game), std::move(channel)});
  }
}

std::vector<GameChannel> update_targets_all(platform::FileSystem& files, const std::string& install_root,
                                            const CheckerState& state) {
  GameChannelList list;
  for (auto& pair : builtin_game_channels()) list.add(std::move(pair));
  add_checker_channel_keys(state, list);
  auto root = files.open_directory(install_root);
  // An unreadable install root is no error: the built-in and state pairs are returned alone.
  if (!root) return list.pairs();
  auto outer_names = (*root)->list();
  if (!outer_names) return list.pairs();
  for (const auto& outer : *outer_names) {
    if (!text::is_safe_id(outer)) continue;
    auto game_dir = (*root)->open_dir(outer);
    // Entries that cannot be opened as directories are skipped.
    if (!game_dir) continue;
    auto inner_names = (*game_dir)->list();
    if (!inner_names) continue;
    for (const auto& inner : *inner_names) {
      if (text::is_safe_id(inner)) list.add({outer, inner});
    }
  }
  return list.pairs();
}

std::expected<std::vector<GameChannel>, protocol::CoreError> update_targets_select(
    const std::optional<std::string>& game, const std::optional<std::string>& channel, platform::FileSystem& files,
    const std::string& install_root, const CheckerState& state) {
  const auto unsafe = [](std::string_view what) {
    return std::unexpected(protocol::CoreError(
        protocol::CoreError::InvalidArgument{"check_updates", fmt::format("{} is not a safe id", what)}));
  };
  if (game && !text::is_safe_id(*game)) return unsafe("game");
  if (channel && !text::is_safe_id(*channel)) return unsafe("channel");
  // Both given: exactly that pair, without consulting installs or the state.
  if (game && channel) return std::vector<GameChannel>{{*game, *channel}};
  // A game alone gives its "live" and "beta" channels.
  if (game) return std::vector<GameChannel>{{*game, "live"}, {*game, "beta"}};
  // A channel alone gives it for "tamsel" and "quon".
  if (channel) return std::vector<GameChannel>{{"tamsel", *channel}, {"quon", *channel}};
  return update_targets_all(files, install_root, state);
}

}  // namespace launcher_core::checker
