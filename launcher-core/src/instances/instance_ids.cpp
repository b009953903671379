/*
 * Checks profile ids, shortens instance ids for display and builds instance ids from UUID text. A
 * separate fault finder returns only a reason, and `validate_profile_id` wraps that reason in the
 * error it returns.
 */
#include "instances/instance_ids.hpp"

#include <fmt/format.h>

#include "command_table/games_commands.hpp"

namespace launcher_core::instances {

namespace {

bool lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Gives null for a usable id, else the first reason found: "Ab" fails at its first character,
// "a.b" at its second. The size limit counts bytes, though only ASCII characters can pass.
const char* profile_id_fault(std::string_view profile) {
  if (profile.empty()) return "is empty";
  if (profile.size() > 64) return "exceeds 64 characters";
  if (!lower_or_digit(profile.front())) return "must start with a lowercase ASCII letter or digit";
  for (char c : profile.substr(1)) {
    if (!lower_or_digit(c) && c != '_' && c != '-') {
      return "contains invalid characters (lowercase ASCII letters, digits, '_' and '-' only)";
    }
  }
  return nullptr;
}

}  // namespace

std::expected<std::string, protocol::CoreError> validate_profile_id(std::string_view profile) {
  if (const char* fault = profile_id_fault(profile)) {
    return std::unexpected(protocol::CoreError::InvalidArgument{std::string(command_table::Launch::name),
                                                                fmt::format("profile id {}: {}", profile, fault)});
  }
  return std::string(profile);
}

std::string_view short_id(std::string_view instance_id) {
  std::size_t cut = 0;
  // Counts characters, not bytes: for "éabcdefgh" the first step also passes the second byte of
  // "é", so the cut lands at byte 9, keeping "éabcdefg".
  for (int characters = 0; cut < instance_id.size() && characters < 8; ++characters) {
    ++cut;
    // Step over the continuation bytes of a multi-byte character.
    while (cut < instance_id.size() && (static_cast<unsigned char>(instance_id[cut]) & 0xC0) == 0x80) ++cut;
  }
  return instance_id.substr(0, cut);
}

std::string instance_id_from_uuid(std::string_view uuid) { return fmt::format("inst-{}", uuid); }

}  // namespace launcher_core::instances
