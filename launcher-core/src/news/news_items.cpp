/*
 * Validates news feed items and fetches size-bounded documents for the news commands.
 * `news_item_check` deserializes one JSON value and applies the field rules: safe ids, a game that
 * matches, title and summary limits in Unicode scalar values, an expiry for important or retracted
 * items, an image URL paired with its digest, and URL rules. `news_items_checked_unique` applies
 * this check to a whole array and settles duplicate ids. `news_fetch_bounded` streams a body
 * through `bounded_document_sink` using a fetcher from `guarded_fetcher_for_urls`, whose network
 * policy is built from the given URLs.
 */
#include "news/news_items.hpp"

#include <fmt/format.h>

#include <map>

#include "catalog/grammar.hpp"
#include "catalog/news_verify.hpp"
#include "catalog/url_rules.hpp"
#include "network/network_policy.hpp"
#include "text/safe_id.hpp"

namespace launcher_core::news {

namespace {

using protocol::CoreError;

// Both limits count Unicode scalar values, not bytes.
constexpr std::size_t kTitleMax = 512;
constexpr std::size_t kSummaryMax = 4'096;

bool item_fields_pass(const catalog::NewsPublishItem& item, std::string_view game, std::size_t index) {
  if (!text::is_safe_id(item.id) || !text::is_safe_id(item.game)) return false;
  if (!text::is_safe_id(item.kind) || item.game != game) return false;
  const std::size_t title = catalog::count_scalar_values(item.title);
  // An empty title is rejected, as is one longer than `kTitleMax`.
  if (title == 0 || title > kTitleMax) return false;
  if (catalog::count_scalar_values(item.summary) > kSummaryMax) return false;
  // Important items and tombstones must say when they end.
  if (!item.expires_at && (item.kind == "important" || item.retracted)) return false;
  if (item.image_url.has_value() != item.image_sha256.has_value()) return false;
  if (item.image_url) {
    if (!catalog::is_sha256_hex(*item.image_sha256)) return false;
    // The item's index is placed in the field name that the URL rule reports.
    if (!catalog::require_public_url(*item.image_url, fmt::format("items[{}].image_url", index))) return false;
  }
  if (item.link && !catalog::require_https_url(*item.link, fmt::format("items[{}].link", index))) return false;
  return true;
}

}  // namespace

std::expected<void, CoreError> news_validate_game_id(std::string_view command, std::string_view game) {
  if (text::is_safe_id(game)) return {};
  return std::unexpected(news_invalid_argument(command, fmt::format("game '{}' is not a valid game id", game)));
}

CoreError news_invalid_argument(std::string_view command, std::string message) {
  return CoreError::InvalidArgument{std::string(command), std::move(message)};
}

std::optional<catalog::NewsPublishItem> news_item_check(std::string_view game, const json::Value& value,
                                                        std::size_t index) {
  auto item = catalog::deserialize_news_publish_item_value(value);
  if (!item || !item_fields_pass(*item, game, index)) return std::nullopt;
  return std::move(*item);
}

std::vector<catalog::NewsPublishItem> news_items_checked_unique(std::string_view game,
                                                                const std::vector<json::Value>& values,
                                                                std::uint64_t& rejected) {
  struct Held {
    std::size_t position;
    catalog::NewsPublishItem item;
  };
  std::map<std::string, Held, std::less<>> by_id;
  // Only accepted items take a position, so rejected values leave no gaps.
  std::size_t position = 0;
  for (std::size_t index = 0; index < values.size(); ++index) {
    auto item = news_item_check(game, values[index], index);
    if (!item) {
      ++rejected;
      continue;
    }
    // A replacing copy takes its own later position. For A(t=5), B, A(t=7), the positions are 0, 1
    // and 2; A is replaced with position 2, so the output is B then A.
    const std::size_t at = position++;
    auto held = by_id.find(item->id);
    if (held == by_id.end()) {
      std::string id = item->id;
      by_id.emplace(std::move(id), Held{at, std::move(*item)});
      continue;
    }
    const catalog::NewsPublishItem& old = held->second.item;
    // An older copy is ignored, as is a same-time copy that would only un-retract. Any other later
    // copy replaces, including a same-time one.
    if (item->published_at < old.published_at) continue;
    if (item->published_at == old.published_at && old.retracted && !item->retracted) continue;
    held->second = Held{at, std::move(*item)};
  }
  // The survivors are re-sorted by position, restoring document order after the map's id order.
  std::map<std::size_t, catalog::NewsPublishItem> ordered;
  for (auto& [id, held] : by_id) ordered.emplace(held.position, std::move(held.item));
  std::vector<catalog::NewsPublishItem> items;
  items.reserve(ordered.size());
  for (auto& [at, item] : ordered) items.push_back(std::move(item));
  return items;
}

bool news_item_changed(const catalog::NewsPublishItem* previous, const catalog::NewsPublishItem& current) {
  return previous == nullptr || !(*previous == current);
}

std::expected<network::GuardedFetcher, CoreError> guarded_fetcher_for_urls(const std::vector<std::string>& urls,
                                                                           const network::HttpClientSettings& settings,
                                                                           std::chrono::milliseconds body_stall) {
  auto client = network::guarded_http_client_new(network::network_policy_from_url_slice(urls), settings);
  if (!client) return std::unexpected(client.error());
  return network::GuardedFetcher(std::move(*client), std::chrono::seconds{30}, body_stall);
}

network::ChunkSink bounded_document_sink(std::string& buffer, std::string url, std::size_t bound) {
  return [&buffer, url = std::move(url), bound](std::string_view chunk) -> std::expected<void, CoreError> {
    // The bound is checked before appending, so the buffer never exceeds it: with bound 4096, a
    // buffer of 4000 and a chunk of 100 fail. `buffer` is captured by reference and must outlive
    // the sink.
    if (buffer.size() + chunk.size() > bound) {
      return std::unexpected(
          news_invalid_argument("fetch_news", fmt::format("fetched document at '{}' exceeds the size limit", url)));
    }
    buffer.append(chunk);
    return {};
  };
}

std::expected<std::string, CoreError> news_fetch_bounded(const network::GuardedFetcher& fetcher, std::string_view url,
                                                         std::size_t bound, network::BodyDeadline deadline) {
  std::string buffer;
  auto head = network::http_fetch_with_stall_timeouts(fetcher, url,
                                                      bounded_document_sink(buffer, std::string(url), bound), deadline);
  // Only transport or sink errors fail here; an HTTP error status still returns its body.
  if (!head) return std::unexpected(head.error());
  // Whatever the status: an error page is no signed document, and the
  // checks that follow refuse it.
  return buffer;
}

}  // namespace launcher_core::news
