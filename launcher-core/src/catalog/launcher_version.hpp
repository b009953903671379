#pragma once
#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "catalog/catalog_error.hpp"

// Launcher versions: the grammar a release document's versions follow,
// and the dotted numeric comparison the self-update check decides by.
namespace launcher_core::catalog {

// 1 to 64 bytes of [A-Za-z0-9._+-]; `malformed` otherwise.
[[nodiscard]] CatalogStatus validate_launcher_version(std::string_view version);

// The numbers of the text before the first "-" or "+", split at ".": each
// piece one or more ASCII digits within 64 bits (leading zeros allowed).
// None for an empty text, one starting with "-" or "+", or any other piece.
[[nodiscard]] std::optional<std::vector<std::uint64_t>> parse_dotted_version(std::string_view version);

// How `a` orders against `b`, position by position with a missing position
// counting as 0 (1.2 equals 1.2.0; 2.0.0-beta compares as 2.0.0); none
// when either does not parse, their order being unknown.
[[nodiscard]] std::optional<std::strong_ordering> compare_dotted_versions(std::string_view a, std::string_view b);

// True when `a` is older than `b`. A version that does not parse, on either
// side, counts as older: an unreadable version is always offered the
// update.
[[nodiscard]] bool version_older_than(std::string_view a, std::string_view b);

// True only when both parse and `a` is older than `b`: what is known to be
// older, as a downgrade must be.
[[nodiscard]] bool version_known_older_than(std::string_view a, std::string_view b);

}  // namespace launcher_core::catalog
