#include "runner/expect_spec.hpp"

#include <fmt/format.h>

#include "command_table/dev_commands.hpp"
#include "text/utf8.hpp"

namespace tamctl::runner {

using launcher_core::protocol::CoreError;

namespace {

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool starts_with_white_space(std::string_view text, std::size_t& length) {
  auto sequence = launcher_core::text::decode_utf8(text);
  if (!sequence || !is_white_space(sequence->code_point)) return false;
  length = sequence->length;
  return true;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t length = 0;
  while (!text.empty() && starts_with_white_space(text, length)) text.remove_prefix(length);
  while (!text.empty()) {
    // Back to the lead byte of the last sequence.
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    if (!starts_with_white_space(text.substr(start), length) || start + length != text.size()) break;
    text.remove_suffix(length);
  }
  return text;
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

CoreError expect_refusal(std::string message) {
  return CoreError::InvalidArgument{std::string(launcher_core::command_table::DevVerifyManifest::name),
                                    std::move(message)};
}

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
    text.remove_prefix(comma + 1);
  }
}

}  // namespace

std::expected<ExpectedTarget, CoreError> parse_expect_spec(std::string_view text, const std::string& default_game,
                                                           const std::string& default_channel) {
  ExpectedTarget defaults{default_game, default_channel};
  if (text.find('=') != std::string_view::npos) return read_key_notation(text, std::move(defaults));
  if (const std::size_t slash = text.find('/'); slash != std::string_view::npos) {
    const std::string_view game = text.substr(0, slash);
    const std::string_view channel = text.substr(slash + 1);
    if (is_blank(game) || is_blank(channel)) {
      return std::unexpected(expect_refusal("--expect game/channel form needs both sides"));
    }
    return ExpectedTarget{std::string(game), std::string(channel)};
  }
  if (is_blank(text)) return defaults;
  return ExpectedTarget{std::string(text), default_channel};
}

}  // namespace tamctl::runner
