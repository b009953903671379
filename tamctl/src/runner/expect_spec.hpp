#pragma once
#include <expected>
#include <string>
#include <string_view>

#include "protocol/core_error.hpp"

// The `--expect` shorthand of `dev.verify_manifest`: the game and channel a
// manifest must be for, in one text.
namespace tamctl::runner {

struct ExpectedTarget {
  std::string game;
  std::string channel;
  friend bool operator==(const ExpectedTarget&, const ExpectedTarget&) = default;
};

// Reads `text` over the values of `--expected-game` and
// `--expected-channel`.
//   - With an "=" anywhere: segments split at every ",", numbered from 1,
//     each "key=value" with the key (trimmed) exactly "game" or "channel"
//     and a value that is not empty once trimmed; each sets its value,
//     trimmed, a later one over an earlier one.
//   - Else with a "/": the game before the first "/" and the channel after
//     it, each as written, neither blank.
//   - Else a text that is not blank is the game alone, as written; a blank
//     one changes nothing.
// Trimming and blankness follow Unicode White_Space. A failure is
// InvalidArgument for "dev.verify_manifest" naming the first bad segment.
[[nodiscard]] std::expected<ExpectedTarget, launcher_core::protocol::CoreError> parse_expect_spec(
    std::string_view text, const std::string& default_game, const std::string& default_channel);

}  // namespace tamctl::runner
