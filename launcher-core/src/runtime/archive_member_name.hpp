#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "protocol/core_error.hpp"

// The names of runtime archive members: what a member's path becomes
// beneath the staging directory, and the checks it must pass before
// anything of the member is written.
namespace launcher_core::runtime {

enum class MemberShape : std::uint8_t { file, directory };

// Every backslash becomes "/"; a directory member loses one trailing "/".
[[nodiscard]] std::string normalise_archive_member_name(std::string_view raw, MemberShape shape);

// The runtime file name rule (catalog/runtime_descriptor.hpp) on a
// normalised name.
// Refusal: `InvalidArgument` {"resolve_runtime", "archive member rejected:
// artifact name rejected: {reason}"}.
[[nodiscard]] std::expected<void, protocol::CoreError> check_archive_member_name(std::string_view name);

// Whether a ZIP entry's raw name stays inside the archive's top, read by
// the Windows path rules the archives are made with ("/" and "\" both
// separate): no NUL, no root ("/x", "\x"), no drive ("C:") and no share
// or device prefix ("\\server\share", "\\?\"), and no ".." that climbs
// above the top ("a/../b" stays inside; "a/../../b" does not).
[[nodiscard]] bool zip_member_name_enclosed(std::string_view raw);

}  // namespace launcher_core::runtime
