/*
 * Checks the URL fields of release documents. check_url_rules applies the syntactic rules in a
 * fixed order and hands back the parsed URL, require_public_destination matches its host and path
 * against the compiled-in deployment destinations, and require_public_url chains the two.
 * scan_document_urls walks a whole parsed document depth-first, builds each string's field path,
 * and holds every string that parses as an http or https URL to the same destinations. Leading
 * noise is found by decoding UTF-8 one code point at a time, so the text check_url_rules rejects
 * is exactly the text the scan skips.
 */
#include "catalog/url_rules.hpp"

#include <string>

#include "catalog/deployment.hpp"
#include "catalog/field_path.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"

namespace launcher_core::catalog {

namespace {

// Where the text starts once leading whitespace and controls are skipped.
std::string_view skip_leading_noise(std::string_view text) {
  while (!text.empty()) {
    auto sequence = text::decode_utf8(text);
    if (!sequence || !is_whitespace_or_control(sequence->code_point)) break;
    text.remove_prefix(sequence->length);
  }
  return text;
}

// Only ASCII letters are folded, so non-ASCII bytes must match exactly. The length check lets the
// loop index both views safely.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::unexpected<CatalogError> bad_url(std::string_view field_path, std::string_view reason) {
  return refuse(CatalogError::BadUrl{std::string(field_path), std::string(reason)});
}

// Recursion is bounded by the parser's nesting limit of 127 levels.
CatalogStatus scan_urls(const json::Value& value, const std::string& path) {
  if (const std::string* s = value.if_string()) {
    auto url = url::Url::parse(skip_leading_noise(*s));
    // A string that does not parse is no URL, whatever it resembles: only
    // a URL a client could fetch is held to the public destinations.
    if (!url || (url->scheme() != "http" && url->scheme() != "https")) return {};
    // A plain http URL lands here as well. require_public_destination ignores the scheme, so an
    // http URL pointing at a public destination passes the scan.
    return require_public_destination(*url, path);
  }
  if (const json::Array* a = value.if_array()) {
    for (std::size_t i = 0; i < a->size(); ++i) {
      // The first refusal returns at once, so later elements are never looked at.
      if (auto ok = scan_urls((*a)[i], index_path(path, i)); !ok) return ok;
    }
    return {};
  }
  if (const json::Object* o = value.if_object()) {
    for (const auto& member : *o) {
      // The member key only extends the field path. Keys themselves are never parsed as URLs.
      if (auto ok = scan_urls(member.value, member_path(path, member.key)); !ok) return ok;
    }
  }
  return {};
}

}  // namespace

// c <= 0x20 covers the C0 controls and the space, and 0x7F to 0x9F covers DEL and the C1 controls.
// Other Unicode white space comes from text::is_white_space.
bool is_whitespace_or_control(char32_t c) { return c <= 0x20 || (c >= 0x7F && c <= 0x9F) || text::is_white_space(c); }

CatalogResult<url::Url> check_url_rules(std::string_view url_text, std::string_view field_path) {
  if (url_text.empty()) return bad_url(field_path, "URL field must not be empty");
  // Any skipped prefix makes the view shorter, so comparing sizes is enough. Invalid UTF-8 at the
  // start is not skipped, so such text reaches the parser instead.
  if (skip_leading_noise(url_text).size() != url_text.size()) {
    return bad_url(field_path, "URL carries leading whitespace/control (non-canonical)");
  }
  auto url = url::Url::parse(url_text);
  if (!url) return bad_url(field_path, "URL does not parse");
  if (url->scheme() != "https") return bad_url(field_path, "URL scheme must be https");
  if (!url->username().empty() || !url->password().empty())
    return bad_url(field_path, "URL must not embed credentials");
  if (url->port()) return bad_url(field_path, "URL must not carry an explicit port");
  // A URL that has a host component but an empty hostname is refused too.
  if (!url->host() || url->hostname().empty()) return bad_url(field_path, "URL has no host");
  return std::move(*url);
}

CatalogStatus require_public_destination(const url::Url& url, std::string_view field_path) {
  const std::string_view host = url.hostname();
  // Prefixes match byte-exact on the resolved path: "/releases/" matches "/releases/a.json" but
  // not "/Releases/a.json".
  const std::string path = url.pathname();
  for (const auto& destination : deployment::kPublicDestinations) {
    // Several destinations may share a host. A host whose prefixes all miss keeps the search
    // going.
    if (!ascii_iequals(destination.host, host)) continue;
    for (std::string_view prefix : destination.path_prefixes) {
      if (std::string_view(path).starts_with(prefix)) return {};
    }
  }
  // The refusal names the host only, not the path that missed.
  return refuse(CatalogError::NonAllowlistedUrl{std::string(field_path), std::string(host)});
}

CatalogStatus require_public_url(std::string_view url_text, std::string_view field_path) {
  auto url = check_url_rules(url_text, field_path);
  // The error is re-wrapped because the Url result and the status are different expected types.
  if (!url) return std::unexpected(url.error());
  return require_public_destination(*url, field_path);
}

CatalogStatus require_https_url(std::string_view url_text, std::string_view field_path) {
  auto url = check_url_rules(url_text, field_path);
  if (!url) return std::unexpected(url.error());
  return {};
}

// The root value has the empty path, and nested paths are built from it.
CatalogStatus scan_document_urls(const json::Value& value) { return scan_urls(value, ""); }

}  // namespace launcher_core::catalog
