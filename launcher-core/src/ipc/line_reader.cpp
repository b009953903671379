/*
 * Spells out the framing failures: `InvalidArgument` errors under the command "framing". It also
 * holds the UTF-8 check that every completed frame passes before it is handed back.
 */
#include "ipc/line_reader.hpp"

#include <fmt/format.h>

#include "ipc/utf8_check.hpp"

namespace launcher_core::ipc {
namespace {
constexpr const char* kFramingCommand = "framing";
}

CoreError frame_too_large(std::size_t limit) {
  return CoreError::InvalidArgument{kFramingCommand, fmt::format("frame size limit exceeded (max {} bytes)", limit)};
}

CoreError frame_not_utf8(const std::string& decoder_text) {
  return CoreError::InvalidArgument{kFramingCommand, fmt::format("invalid UTF-8 in frame: {}", decoder_text)};
}

LineResult check_frame_utf8(std::string frame) {
  if (auto bad = utf8_error(frame)) return std::unexpected(frame_not_utf8(*bad));
  // On success the frame is wrapped in an optional, because an empty optional means end of stream.
  return std::optional<std::string>(std::move(frame));
}

}  // namespace launcher_core::ipc
