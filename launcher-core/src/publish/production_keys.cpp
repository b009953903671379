/*
 * Maps between a plan's staging keys, the production object keys they upload to, and the payload
 * URLs written inside documents. production_key_for classifies a staging key with any sidecar
 * suffix stripped, turns the kind into its public key, and for the staff flavor either nests
 * documents under the staff prefix or requires payload paths to already lie under it.
 * payload_reference_production_key reads a key back from a URL on the production origin and
 * refuses other spellings of that origin. record_payload_reference keeps one digest and size per
 * key. The is_* predicates check only text shape.
 */
#include "publish/production_keys.hpp"

#include <fmt/format.h>

#include "catalog/deployment.hpp"
#include "publish/internal/key_segments.hpp"
#include "text/overloaded.hpp"
#include "url/url.hpp"

namespace launcher_core::publish {

namespace {

using internal::is_hex_digit;
using internal::kSidecarSuffix;
using text::Overloaded;

// Bounds on the whole text: "staff-" (6 bytes) plus 8 to 128 hex digits gives 14 to 134 bytes.
constexpr std::size_t kStaffPrefixMin = 14;
constexpr std::size_t kStaffPrefixMax = 134;

// The first game's public client host serves the release tree; payload
// URLs of released documents are written on it.
constexpr std::string_view kProductionOrigin = "https://releases.tamselgames.com";
static_assert(kProductionOrigin.substr(8) == catalog::deployment::kPrimaryClientHost);

// Folds only ASCII A–Z; every other byte must match exactly.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Documents get fixed keys from their identity. ManifestKind{game "g", channel "beta"} gives
// "g/beta/manifest.json", and a payload keeps its path unchanged.
std::string public_production_key(const PlanObjectKind& kind) {
  return std::visit(
      Overloaded{
          [](const CatalogKind&) { return std::string("live/catalog.json"); },
          [](const ManifestKind& k) { return fmt::format("{}/{}/manifest.json", k.game, k.channel); },
          [](const NewsKind& k) { return fmt::format("news/{}.json", k.game); },
          [](const LauncherManifestKind& k) { return fmt::format("{}/launcher/manifest.json", k.channel); },
          [](const PayloadKind& k) { return k.path; },
      },
      kind);
}

}  // namespace

bool is_staff_prefix(std::string_view text) {
  // Length is checked first, so "staff-" plus 7 hex digits (13 bytes) fails before any digit is
  // looked at.
  if (text.size() < kStaffPrefixMin || text.size() > kStaffPrefixMax || !text.starts_with("staff-")) return false;
  for (char c : text.substr(6)) {
    if (!is_hex_digit(c)) return false;
  }
  return true;
}

bool is_clean_relative_path(std::string_view text) {
  if (text.empty()) return false;
  // A leading, trailing or doubled slash yields an empty segment, so "/a", "a/" and "a//b" are
  // refused, as is "a/./b".
  for (std::size_t from = 0;;) {
    const std::size_t slash = text.find('/', from);
    const std::string_view segment = text.substr(from, slash == std::string_view::npos ? text.npos : slash - from);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (slash == std::string_view::npos) return true;
    from = slash + 1;
  }
}

// One segment only, and not named like a document or a sidecar.
bool is_clean_leaf_name(std::string_view text) {
  return is_clean_relative_path(text) && text.find('/') == std::string_view::npos && !text.ends_with(".json") &&
         !text.ends_with(kSidecarSuffix);
}

PublishResult<std::string> production_key_for(const std::optional<std::string>& staff_prefix, std::string_view flavor,
                                              std::string_view staging_key) {
  // Flavor and prefix must agree both ways: "staff" without a prefix, or a prefix with any other
  // flavor, is a FlavorMismatch.
  if ((flavor == "staff") != staff_prefix.has_value()) return refuse(PublishRefusal::FlavorMismatch{});
  const bool sidecar = staging_key.size() >= kSidecarSuffix.size() && staging_key.ends_with(kSidecarSuffix);
  if (sidecar) staging_key.remove_suffix(kSidecarSuffix.size());
  // Classification refusals pass through unchanged, before the prefix's shape is checked.
  auto kind = classify_plan_key(staging_root(flavor), staging_key);
  if (!kind) return std::unexpected(std::move(kind.error()));
  std::string key = public_production_key(*kind);
  if (staff_prefix) {
    const std::string& prefix = *staff_prefix;
    if (!is_staff_prefix(prefix)) {
      return refuse(other_refusal("bad-staff-prefix", "staff production root is not a staff-<hex> prefix"));
    }
    if (std::holds_alternative<PayloadKind>(*kind)) {
      // With prefix "staff-0123abcd", the path "staff-0123abcd/x.bin" passes.
      // "staff-0123abcdef/x.bin" fails because the byte after the prefix is 'e', not '/'.
      const bool under_prefix =
          key == prefix || (key.starts_with(prefix) && key.size() > prefix.size() && key[prefix.size()] == '/');
      if (!under_prefix) return refuse(PublishRefusal::FlavorMismatch{});
    } else {
      // Documents are nested under the prefix, e.g. "staff-0123abcd/live/catalog.json".
      key = fmt::format("{}/{}", prefix, key);
    }
  }
  // The sidecar suffix is re-appended, so a document's sidecar keeps its place beside the
  // document.
  if (sidecar) key.append(kSidecarSuffix);
  return key;
}

PublishResult<std::optional<std::string>> payload_reference_production_key(std::string_view url_text) {
  const std::string origin_slash = fmt::format("{}/", kProductionOrigin);
  // The canonical spelling is an exact byte match on origin plus "/". The rest must be a clean
  // path without '#', '%', '?' or a backslash, so queries, fragments and escapes never become part
  // of a key.
  if (url_text.starts_with(origin_slash)) {
    const std::string_view key = url_text.substr(origin_slash.size());
    if (!is_clean_relative_path(key) || key.find_first_of("#%?\\") != std::string_view::npos) {
      return refuse(malformed_refusal("payload reference URL path is not a clean production key"));
    }
    return std::optional<std::string>(std::string(key));
  }
  const auto url = url::Url::parse(url_text);
  // A text that does not parse as a URL is treated as no production reference.
  if (!url) return std::optional<std::string>();
  std::string_view host = url->hostname();
  // One trailing dot is dropped, the host compared case-insensitively, and a missing port taken as
  // the scheme's default (0 when none). An upper-case host, a trailing dot or an explicit ":443"
  // is therefore refused as another spelling of the production origin.
  if (host.ends_with('.')) host.remove_suffix(1);
  const std::uint16_t port = url->port().value_or(url::default_port(url->scheme()).value_or(0));
  if (url->scheme() == "https" && equal_ignoring_ascii_case(host, catalog::deployment::kPrimaryClientHost) &&
      port == 443) {
    return refuse(malformed_refusal(fmt::format(
        "payload reference URL is a non-canonical production origin spelling; use {}/<key>", kProductionOrigin)));
  }
  return std::optional<std::string>();
}

PublishStatus record_payload_reference(PayloadReferences& references, const std::string& key, std::string_view sha256,
                                       std::uint64_t size) {
  // try_emplace inserts only when the key is absent. An existing entry is accepted only if both
  // digest and size match.
  const auto [at, inserted] = references.try_emplace(key, PayloadReference{std::string(sha256), size});
  if (inserted || (at->second.sha256 == sha256 && at->second.size == size)) return {};
  return refuse(malformed_refusal("conflicting payload references for one production key"));
}

}  // namespace launcher_core::publish
