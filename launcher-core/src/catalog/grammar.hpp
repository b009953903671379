#pragma once
#include <string_view>

#include "catalog/catalog_error.hpp"
#include "text/safe_id.hpp"

// The small grammars that release documents and their callers share.
namespace launcher_core::catalog {

// Safe identifier (game, channel, news item and kind, operation ids):
// 1 to 64 bytes of [a-z0-9_-], the first a lowercase letter or a digit.
// Safe to use as a file name and in a path.
using text::is_safe_id;

// `bad-safe-id` naming the bare member name ("game", "channel", "id").
[[nodiscard]] CatalogStatus require_safe_id(std::string_view field_name, std::string_view value);

// Exactly 64 characters of [0-9a-f]; `bad-digest-syntax` naming the path.
[[nodiscard]] bool is_sha256_hex(std::string_view text);
[[nodiscard]] CatalogStatus require_sha256_hex(std::string_view field_path, std::string_view value);

// Key id: 1 to 128 bytes of [A-Za-z0-9._+-]. The length is tested first;
// both refusals are `malformed`.
[[nodiscard]] CatalogStatus validate_key_id(std::string_view text);

}  // namespace launcher_core::catalog
