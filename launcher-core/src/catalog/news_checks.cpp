// The unsigned, whole check of a news feed (declared in news_verify.hpp).
#include <fmt/format.h>

#include <string>
#include <unordered_set>
#include <utility>

#include "catalog/admission.hpp"
#include "catalog/grammar.hpp"
#include "catalog/news_verify.hpp"
#include "catalog/url_rules.hpp"

namespace launcher_core::catalog {

namespace {

// Both limits count Unicode scalar values through `count_scalar_values`, not bytes.
constexpr std::size_t kMaxTitleScalars = 512;
constexpr std::size_t kMaxSummaryScalars = 4096;

std::unexpected<CatalogError> malformed_news(std::string detail) {
  return refuse(CatalogError::Malformed{std::move(detail)});
}

// `ids` collects the item ids of one feed across calls; the caller passes one fresh set for each
// feed.
CatalogStatus check_news_item(std::size_t i, const NewsPublishItem& item, std::unordered_set<std::string>& ids,
                              StaffFlag staff) {
  if (auto ok = require_safe_id("id", item.id); !ok) return ok;
  if (auto ok = require_safe_id("game", item.game); !ok) return ok;
  if (auto ok = require_safe_id("kind", item.kind); !ok) return ok;
  // An empty title counts 0 and is refused; "é" is two bytes but counts as 1.
  const std::size_t title = count_scalar_values(item.title);
  if (title == 0 || title > kMaxTitleScalars) {
    return malformed_news(fmt::format("news items[{}] title must be 1..512 characters", i));
  }
  if (count_scalar_values(item.summary) > kMaxSummaryScalars) {
    return malformed_news(fmt::format("news items[{}] summary exceeds 4096 characters", i));
  }
  // Uniqueness is tested only after the grammar and length rules, so a repeated id that is also
  // malformed reports the grammar error.
  if (!ids.insert(item.id).second) return malformed_news(fmt::format("duplicate news item at index {}", i));
  // An important item and a tombstone (retracted) must each carry an expiry.
  if ((item.kind == "important" || item.retracted) && !item.expires_at) {
    return refuse(CatalogError::MissingExpiry{item.id});
  }
  // An item must carry both the image URL and its digest, or neither.
  if (item.image_url.has_value() != item.image_sha256.has_value()) {
    return malformed_news(fmt::format("news items[{}] must carry image_url and image_sha256 together", i));
  }
  if (item.image_url) {
    // The image URL must point to a public destination only under the public rules; the digest
    // format is checked in either mode.
    if (staff == StaffFlag::clear) {
      if (auto ok = require_public_url(*item.image_url, fmt::format("items[{}].image_url", i)); !ok) return ok;
    }
    if (auto ok = require_sha256_hex(fmt::format("items[{}].image_sha256", i), *item.image_sha256); !ok) return ok;
  }
  // A link needs only to be https and may point to any host, which is why it is later left out of
  // the document scan.
  if (staff == StaffFlag::clear && item.link) {
    if (auto ok = require_https_url(*item.link, fmt::format("items[{}].link", i)); !ok) return ok;
  }
  return {};
}

// The document without the `link` of any keyed item: a link may point to
// any https host, every other URL must stay in the public destinations.
json::Value without_item_links(const json::Value& document) {
  // The scan works on a copy so the caller's value stays unchanged; a document without an `items`
  // array comes back as an unaltered copy.
  json::Value copy = document;
  json::Object* envelope = copy.if_object();
  json::Value* items = envelope ? envelope->find("items") : nullptr;
  json::Array* list = items ? items->if_array() : nullptr;
  if (!list) return copy;
  for (json::Value& element : *list) {
    const json::Object* item = element.if_object();
    // Non-object elements and items without a link are kept exactly as they are.
    if (!item || !item->find("link")) continue;
    json::Object kept;
    for (const auto& member : *item) {
      // The item is rebuilt member by member with everything except `link`.
      if (member.key != "link") kept.insert_or_assign(member.key, member.value);
    }
    element = json::Value(std::move(kept));
  }
  return copy;
}

}  // namespace

std::size_t count_scalar_values(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) {
    // Every scalar value has exactly one byte that is not a continuation.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

CatalogStatus check_news_flavor(const std::optional<std::string>& flavor, StaffFlag staff) {
  // Under the staff rules an absent flavor is refused; under the public rules it passes.
  const bool allowed = staff == StaffFlag::set ? flavor == "staff" : (!flavor || *flavor == "public");
  if (!allowed) return refuse(CatalogError::NonPublicFlavor{flavor.value_or("")});
  return {};
}

CatalogResult<NewsFeed> parse_and_check_news_feed(std::string_view bytes, StaffFlag staff) {
  auto value = admit_document(DocumentKind::news, bytes);
  if (!value) return std::unexpected(value.error());
  auto feed = read_document<NewsFeed>(DocumentKind::news, *value);
  if (!feed) return feed;
  // The schema is judged only after the typed reading, so a shape error takes precedence over an
  // unsupported schema.
  if (feed->schema != 1 && feed->schema != 2) {
    return malformed_news(fmt::format("unsupported news schema version {} (expected 1 or {})", feed->schema, 2));
  }
  if (feed->schema == 1 && (feed->sequence || feed->issued_at)) {
    return malformed_news("schema-1 news feed must not carry sequence or issued_at");
  }
  if (feed->schema == 2 && (!feed->sequence || !feed->issued_at)) {
    return malformed_news("schema-2 news feed requires sequence and issued_at");
  }
  if (feed->purpose != "news-feed") return refuse(CatalogError::WrongPurpose{feed->purpose, "news-feed"});
  if (auto ok = check_news_flavor(feed->flavor, staff); !ok) return std::unexpected(ok.error());
  if (auto ok = require_safe_id("game", feed->game); !ok) return std::unexpected(ok.error());
  std::unordered_set<std::string> ids;
  for (std::size_t i = 0; i < feed->items.size(); ++i) {
    if (auto ok = check_news_item(i, feed->items[i], ids, staff); !ok) return std::unexpected(ok.error());
  }
  if (staff == StaffFlag::clear) {
    // The scan skips item links, because those links were already held only to the https rule
    // above.
    if (auto ok = scan_document_urls(without_item_links(*value)); !ok) return std::unexpected(ok.error());
  }
  return feed;
}

}  // namespace launcher_core::catalog
