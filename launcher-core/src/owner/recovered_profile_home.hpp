#pragma once
#include <expected>
#include <string>
#include <string_view>

#include "platform/file_system.hpp"
#include "protocol/core_error.hpp"

// What start-up recovery asks of instance supervision before it adopts a
// surviving game client that names a profile: is the profile home one the
// owner may hand out again? Supervision owns these rules; until its own
// implementation lands it replaces this file, whose interface it keeps.
namespace launcher_core::owner {

// The profile id itself, or CoreError::InvalidArgument {command "launch",
// "profile id {}: {}"} with the first rule it breaks: "is empty", "exceeds
// 64 characters" (bytes), "must start with a lowercase ASCII letter or
// digit", "contains invalid characters (lowercase ASCII letters, digits,
// '_' and '-' only)".
[[nodiscard]] std::expected<std::string, protocol::CoreError> validate_profile_id(std::string_view profile);

// `<data root>/profiles/<game>/<profile>` for a recovered instance record,
// checked again: an inadmissible profile id is a Conflict whose display
// text starts with "recovered profile id inadmissible: "; a game id that is
// not one path component, a link on the way (profiles, the game's folder,
// the profile's folder) or a sibling that differs from the profile only in
// letter case is refused too. A home that does not exist yet is fine.
// Nothing is created or changed.
[[nodiscard]] std::expected<std::string, protocol::CoreError> recovered_profile_home(platform::FileSystem& fs,
                                                                                     const std::string& data_root,
                                                                                     std::string_view game,
                                                                                     std::string_view profile);

}  // namespace launcher_core::owner
