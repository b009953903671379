/*
 * Parses the --expect shorthand into a game and channel pair, starting from the values of
 * --expected-game and --expected-channel. The form is chosen by what the text holds: key notation
 * if any "=" appears, else the slash form, else a bare game. Every refusal is InvalidArgument
 * attributed to dev.verify_manifest.
 */
#include "runner/expect_spec.hpp"

#include <fmt/format.h>

#include "command_table/dev_commands.hpp"
#include "text/white_space.hpp"

namespace tamctl::runner {

using launcher_core::protocol::CoreError;
using launcher_core::text::is_blank;
using launcher_core::text::trim_white_space;

namespace {

CoreError expect_refusal(std::string message) {
  return CoreError::InvalidArgument{std::string(launcher_core::command_table::DevVerifyManifest::name),
                                    std::move(message)};
}

// Walks the text one comma-separated segment at a time, counting from 1, and stops at the first
// bad segment: "game=a, channel = b" sets game "a" and channel "b", while "game=a,,channel=b"
// fails at position 2 because that empty segment holds no "=".
std::expected<ExpectedTarget, CoreError> read_key_notation(std::string_view text, ExpectedTarget target) {
  std::size_t position = 0;
  for (;;) {
    ++position;
    const std::size_t comma = text.find(',');
    const std::string_view segment = text.substr(0, comma);
    const std::size_t equals = segment.find('=');
    if (equals == std::string_view::npos) {
      return std::unexpected(
          expect_refusal(fmt::format("malformed --expect segment at position {} (expected key=value)", position)));
    }
    const std::string_view key = trim_white_space(segment.substr(0, equals));
    const std::string_view value = trim_white_space(segment.substr(equals + 1));
    if (key != "game" && key != "channel") {
      return std::unexpected(expect_refusal(
          fmt::format("unknown --expect key at position {} (expected game= and/or channel=)", position)));
    }
    if (value.empty()) {
      return std::unexpected(expect_refusal(fmt::format("--expect value at position {} is empty", position)));
    }
    (key == "game" ? target.game : target.channel) = std::string(value);
    if (comma == std::string_view::npos) return target;
    // A trailing comma leaves an empty text, which fails on the next pass as malformed: "game=a,"
    // is refused at position 2.
    text.remove_prefix(comma + 1);
  }
}

}  // namespace

std::expected<ExpectedTarget, CoreError> parse_expect_spec(std::string_view text, const std::string& default_game,
                                                           const std::string& default_channel) {
  ExpectedTarget defaults{default_game, default_channel};
  // An "=" anywhere wins over "/", so "game=a/b" sets the game to "a/b".
  if (text.find('=') != std::string_view::npos) return read_key_notation(text, std::move(defaults));
  if (const std::size_t slash = text.find('/'); slash != std::string_view::npos) {
    const std::string_view game = text.substr(0, slash);
    const std::string_view channel = text.substr(slash + 1);
    // Only the first "/" splits the text, so "a/b/c" gives game "a" and channel "b/c", each side
    // keeping its spaces as written.
    if (is_blank(game) || is_blank(channel)) {
      return std::unexpected(expect_refusal("--expect game/channel form needs both sides"));
    }
    return ExpectedTarget{std::string(game), std::string(channel)};
  }
  if (is_blank(text)) return defaults;
  // A bare game replaces only the game, so "a" keeps the default channel.
  return ExpectedTarget{std::string(text), default_channel};
}

}  // namespace tamctl::runner
