#pragma once
#include <string_view>

#include "catalog/catalog_error.hpp"

// The one portable grammar of every file name a game manifest places on
// disk (artifact names, diff names and bases): a relative path that cannot
// leave its generation directory or mean anything special to a file
// system. Documents are shared by every platform, so the Windows rules
// (drive prefixes, stream colons, device names, trailing dots) hold here
// too.
namespace launcher_core::catalog {

// 1 to 512 bytes; no NUL, no backslash, not absolute, no drive prefix;
// "/"-separated segments, each non-empty, not "." or "..", without ":", at
// most 128 bytes of [A-Za-z0-9._-], not ending in ".", whose stem is no
// device name. The first failing test is `unsafe-filename` with its reason.
[[nodiscard]] CatalogStatus validate_artifact_name(std::string_view name);

// CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9 and COM or LPT followed by a
// superscript 1, 2 or 3, after ASCII uppercasing; the empty stem is none.
[[nodiscard]] bool is_reserved_device_name(std::string_view stem);

// A segment up to its first ".", with trailing "." and spaces removed.
[[nodiscard]] std::string_view device_stem(std::string_view segment);

}  // namespace launcher_core::catalog
