#pragma once
#include <string_view>

#include "catalog/catalog_error.hpp"
#include "json/value.hpp"
#include "url/url.hpp"

// Where a public release document may point: every URL field must be a
// plain https URL (no credentials, no explicit port), and the public ones
// must lie inside the compiled-in public destinations (deployment.hpp).
// Field paths are built by the caller from the member's place.
namespace launcher_core::catalog {

// Unicode White_Space and the C0 and C1 controls: a URL field may not start
// with one, the document scan skips them before parsing, and a Java main
// class may hold none.
[[nodiscard]] bool is_whitespace_or_control(char32_t c);

// The URL rules, in order: not empty; no leading whitespace or control
// character; parses as an absolute URL; scheme "https"; no user name or
// password; no port after parsing (443 on https is dropped by parsing and
// passes); a non-empty host. `bad-url` with the first broken rule.
[[nodiscard]] CatalogResult<url::Url> check_url_rules(std::string_view url_text, std::string_view field_path);

// `non-allowlisted-url` unless some destination's host equals the URL's
// host (ASCII case-insensitive) and one of its prefixes starts the URL's
// resolved path (byte-exact). The scheme is not looked at here.
[[nodiscard]] CatalogStatus require_public_destination(const url::Url& url, std::string_view field_path);

// The URL rules, then the public destinations: every URL field of a public
// document.
[[nodiscard]] CatalogStatus require_public_url(std::string_view url_text, std::string_view field_path);

// The URL rules alone: where a URL may point elsewhere (news item links).
[[nodiscard]] CatalogStatus require_https_url(std::string_view url_text, std::string_view field_path);

// Holds every URL-shaped string value of a parsed public document to the
// public destinations: leading whitespace and controls are skipped, a
// string that does not parse as an absolute URL is no URL, and only http
// and https URLs are compared. Member names are not looked at. The first
// refusal names the string's field path.
[[nodiscard]] CatalogStatus scan_document_urls(const json::Value& value);

}  // namespace launcher_core::catalog
