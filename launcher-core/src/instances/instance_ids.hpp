#pragma once
#include <expected>
#include <string>
#include <string_view>

#include "protocol/core_error.hpp"

// The two identifiers of a launched client: the instance id ("inst-" and a
// version-4 UUID), which keys its record, snapshot, acknowledgement and
// monitor files, and the profile id, which names its profile directory.
namespace launcher_core::instances {

// A copy of `profile` when it is a usable profile id, else
// `InvalidArgument` {"launch", "profile id <id>: <reason>"}.
[[nodiscard]] std::expected<std::string, protocol::CoreError> validate_profile_id(std::string_view profile);

// The first 8 characters of an instance id (all of a shorter text), cut at
// a character boundary: what log lines and thread names show.
[[nodiscard]] std::string_view short_id(std::string_view instance_id);

// "inst-" followed by the given version-4 UUID text.
[[nodiscard]] std::string instance_id_from_uuid(std::string_view uuid);

}  // namespace launcher_core::instances
