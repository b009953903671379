/*
 * Implements the shared plan-object checks. classify_plan_key maps a staging key to one of five
 * kinds by its shape under the flavor's root. plan_object_kind_debug renders a kind for log lines.
 * verify_publisher_sidecar parses a document's sidecar, matches its key id to the trust and
 * verifies the signature over the document bytes.
 */
#include "publish/plan_objects.hpp"

#include <fmt/format.h>

#include <vector>

#include "catalog/detached_signature.hpp"
#include "publish/internal/key_segments.hpp"
#include "publish/production_keys.hpp"
#include "text/debug_quote.hpp"
#include "text/overloaded.hpp"

namespace launcher_core::publish {

namespace {

using internal::split_at_slashes;
using text::Overloaded;

PublishRefusal outside_inventory_shape() { return malformed_refusal("plan key outside the bound inventory shape"); }

// `rest` after the staging root is "news/<game>.json" with a game of one
// non-empty segment.
std::optional<std::string_view> news_game(std::string_view rest) {
  constexpr std::string_view kHead = "news/";
  constexpr std::string_view kTail = ".json";
  // The size test requires at least one character of game. "news/.json" is 10 characters, exactly
  // 5 + 5, and is rejected, while "news/a.json" (11 characters) yields game "a".
  if (rest.size() <= kHead.size() + kTail.size() || !rest.starts_with(kHead) || !rest.ends_with(kTail)) {
    return std::nullopt;
  }
  const std::string_view game = rest.substr(kHead.size(), rest.size() - kHead.size() - kTail.size());
  // A key such as "news/a/b.json" is not news. It returns none here and is then tried against the
  // other shapes.
  if (game.find('/') != std::string_view::npos) return std::nullopt;
  return game;
}

// The first field is preceded by a space after "{" and later ones by ", ", which gives `Manifest {
// game: "x", channel: "y"` before the closing brace is added.
void append_debug_field(std::string& out, std::string_view name, std::string_view value, bool first) {
  out.append(first ? " " : ", ");
  out.append(name);
  out.append(": ");
  text::append_debug_quoted(out, value);
}

}  // namespace

std::string staging_root(std::string_view flavor) { return fmt::format("staging/{}/", flavor); }

PublishResult<PlanObjectKind> classify_plan_key(std::string_view root, std::string_view key) {
  if (!key.starts_with(root)) {
    return refuse(other_refusal("flavor-mismatch", "plan object outside the bound flavor prefix"));
  }
  const std::string_view rest = key.substr(root.size());
  // The catalog and news shapes are matched before staff handling, so neither can carry a staff
  // segment.
  if (rest == "catalog.json") return CatalogKind{};
  if (const auto game = news_game(rest)) return NewsKind{std::string(*game)};

  std::string_view checked = rest;
  bool staff_segment = false;
  if (const std::size_t slash = rest.find('/');
      slash != std::string_view::npos && is_staff_prefix(rest.substr(0, slash))) {
    // A staff segment is accepted only under the staff root. Any other flavor with one is refused.
    if (root != "staging/staff/") return refuse(outside_inventory_shape());
    checked = rest.substr(slash + 1);
    staff_segment = true;
  }
  // Cleanliness is checked on the part after the staff segment, and the segment counts below use
  // that same part.
  if (!is_clean_relative_path(checked)) return refuse(outside_inventory_shape());

  const std::vector<std::string_view> segments = split_at_slashes(checked);
  // Four segments with a clean leaf form a payload, and the path keeps the staff segment. Because
  // this check comes first, a four-segment key ending in "manifest.json" is classified as a
  // payload.
  if (segments.size() == 4 && is_clean_leaf_name(segments[3])) return PayloadKind{std::string(rest)};
  if (segments.size() == 3) {
    // The launcher manifest is checked before the game manifest, because
    // "ch/launcher/manifest.json" also ends in "manifest.json".
    if (segments[1] == "launcher" && segments[2] == "manifest.json") {
      // Manifests of either kind may not sit under a staff segment.
      if (staff_segment) return refuse(outside_inventory_shape());
      return LauncherManifestKind{std::string(segments[0])};
    }
    if (segments[2] == "manifest.json") {
      if (staff_segment) return refuse(outside_inventory_shape());
      return ManifestKind{std::string(segments[0]), std::string(segments[1])};
    }
    // Any other clean leaf under "<channel>/launcher/" is a launcher payload.
    if (segments[1] == "launcher" && is_clean_leaf_name(segments[2])) return PayloadKind{std::string(rest)};
  }
  return refuse(outside_inventory_shape());
}

std::string plan_object_kind_debug(const PlanObjectKind& kind) {
  std::string out;
  std::visit(Overloaded{
                 [&](const CatalogKind&) { out = "Catalog"; },
                 [&](const ManifestKind& k) {
                   out = "Manifest {";
                   append_debug_field(out, "game", k.game, true);
                   append_debug_field(out, "channel", k.channel, false);
                 },
                 [&](const NewsKind& k) {
                   out = "News {";
                   append_debug_field(out, "game", k.game, true);
                 },
                 [&](const LauncherManifestKind& k) {
                   out = "LauncherManifest {";
                   append_debug_field(out, "channel", k.channel, true);
                 },
                 [&](const PayloadKind& k) {
                   out = "Payload {";
                   append_debug_field(out, "path", k.path, true);
                 },
             },
             kind);
  // Every alternative except Catalog opened a "{", so it is closed here.
  if (!std::holds_alternative<CatalogKind>(kind)) out.append(" }");
  return out;
}

PublishResult<catalog::DetachedSignature> verify_publisher_sidecar(const SignedDocumentInput& document,
                                                                   const PublisherTrust& publisher,
                                                                   std::string_view context) {
  auto sidecar = catalog::parse_detached_signature(document.sidecar);
  if (!sidecar) return refuse(refusal_from_catalog_error(sidecar.error()));
  // The key id is compared before the costlier signature verification runs.
  if (sidecar->key_id != publisher.key_id) {
    return refuse(other_refusal("bad-sidecar", "sidecar key identity does not match the publisher trust"));
  }
  // The signature is verified over the document bytes, with the caller's context and the trusted
  // public key.
  if (auto ok = catalog::verify_detached_signature(publisher.public_key_hex, context, publisher.key_id, document.bytes,
                                                   *sidecar);
      !ok) {
    return refuse(refusal_from_catalog_error(ok.error()));
  }
  // The parsed sidecar is handed back so the caller can record its metadata.
  return std::move(*sidecar);
}

PublishRefusal news_delegated_refusal(std::string_view game) {
  return other_refusal("news-delegated", fmt::format("{} delegates its news; its feed is not part of a release", game));
}

}  // namespace launcher_core::publish
