#pragma once
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "checker/checker_state_records.hpp"
#include "platform/file_system.hpp"
#include "protocol/core_error.hpp"

// The (game, channel) pairs the update checker looks after.
namespace launcher_core::checker {

struct GameChannel {
  std::string game;
  std::string channel;
  friend bool operator==(const GameChannel&, const GameChannel&) = default;
};

// A list of pairs in first-seen order, never holding one twice.
class GameChannelList {
 public:
  // Appends the pair unless a byte-identical one is present.
  void add(GameChannel pair);
  [[nodiscard]] const std::vector<GameChannel>& pairs() const { return pairs_; }

 private:
  std::vector<GameChannel> pairs_;
};

// (tamsel, live), (tamsel, beta), (quon, live), in that order.
[[nodiscard]] std::vector<GameChannel> builtin_game_channels();

// The channel keys of the state ("<game>/<channel>", in ascending key
// order) split at their first "/", each part a safe id; other keys are
// skipped.
void add_checker_channel_keys(const CheckerState& state, GameChannelList& list);

// The built-in pairs, then the state's channel keys, then every (outer,
// inner) pair of safe-id names two levels deep under the install root
// (no name excluded, nothing required of the entries but that the outer
// one lists as a directory). A root or entry that cannot be listed adds
// nothing.
[[nodiscard]] std::vector<GameChannel> update_targets_all(platform::FileSystem& files, const std::string& install_root,
                                                          const CheckerState& state);

// The targets of `check_updates`: with neither id, `update_targets_all`;
// a game alone on "live" and "beta"; a channel alone for "tamsel" and
// "quon"; both, that one pair. Any safe id is taken, known or not. The
// game is checked first: `InvalidArgument` {"check_updates", "game is not a
// safe id"}, then the same for "channel".
[[nodiscard]] std::expected<std::vector<GameChannel>, protocol::CoreError> update_targets_select(
    const std::optional<std::string>& game, const std::optional<std::string>& channel, platform::FileSystem& files,
    const std::string& install_root, const CheckerState& state);

}  // namespace launcher_core::checker
