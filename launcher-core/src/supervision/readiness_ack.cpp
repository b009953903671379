/*
 * Reads a launch's readiness acknowledgement file, named by its nonce in the ack directory, and
 * checks it against what that launch expects. ack_matches goes through ack_read, which refuses any
 * nonce that is not a plain file name before the file system is touched.
 */
#include "supervision/readiness_ack.hpp"

#include <fmt/format.h>

namespace launcher_core::supervision {

bool nonce_is_file_name(std::string_view nonce) {
  if (nonce.empty()) return false;
  for (char c : nonce) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::optional<instances::AckPayload> ack_read(platform::FileSystem& files, const std::string& ack_dir,
                                              std::string_view nonce) {
  // Checked first, so a nonce such as "../x" or "a/b" never reaches the file name built below.
  if (!nonce_is_file_name(nonce)) return std::nullopt;
  auto dir = files.open_directory(ack_dir);
  if (!dir) return std::nullopt;
  // Read through the opened directory handle, at most kAckReadLimit bytes.
  auto content = (*dir)->read_file(fmt::format("{}.ack.json", nonce), kAckReadLimit);
  if (!content) return std::nullopt;
  auto ack = instances::ack_payload_read_json(content->bytes);
  if (!ack) return std::nullopt;
  return std::move(*ack);
}

bool ack_matches(platform::FileSystem& files, const AckExpectation& expected) {
  auto ack = ack_read(files, expected.ack_dir, expected.nonce);
  return ack && ack->game == expected.game && ack->channel == expected.channel && ack->version == expected.version &&
         ack->nonce == expected.nonce;
}

}  // namespace launcher_core::supervision
