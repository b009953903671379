#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalog/news_feed.hpp"
#include "network/http_client_settings.hpp"
#include "news/news_documents.hpp"
#include "platform/clock.hpp"
#include "protocol/news_contract.hpp"

// One game's `fetch_news`: the signed feed fetched (or a dev fixture given),
// verified, checked against the replay mark, its items filtered, its images
// refreshed and the result stored as the game's cache. Runs on a worker
// thread; blocks on the network.
namespace launcher_core::news {

struct NewsFetchContext {
  NewsStore& store;
  const platform::Clock& clock;
  const network::HttpClientSettings& http;
  // How long each body chunk may take, and the signed feed and its
  // sidecar each as a whole.
  std::chrono::milliseconds body_stall{std::chrono::seconds{60}};
};

// Verifies feed bytes against their sidecar for the game's public target;
// the failure is the trust layer's reason code ("bad-signature", ...).
using NewsFeedVerifier = std::function<std::expected<catalog::VerifiedNewsFeed, std::string>(std::string_view feed,
                                                                                             std::string_view sidecar)>;

// Where the images of an applied feed come from: the network, or a local
// directory that mirrors the image URLs' paths (dev fixtures).
struct NewsImageOrigin {
  std::optional<std::string> overlay_dir;
};

struct AcceptedItems {
  std::vector<catalog::NewsPublishItem> items;
  std::uint64_t skipped = 0;
};

[[nodiscard]] AcceptedItems news_feed_items_filter(const catalog::VerifiedNewsFeed& feed, std::uint64_t now);

[[nodiscard]] NewsResult<protocol::FetchNewsResponse> news_apply_verified_feed(
    const NewsFetchContext& context, std::string_view game, std::string_view feed_url, std::uint64_t now,
    const catalog::VerifiedNewsFeed& feed, const NewsImageOrigin& images);

// The official road: the feed and `<feed url>.sig` fetched within their
// bounds, verified, then applied with network images.
[[nodiscard]] NewsResult<protocol::FetchNewsResponse> news_fetch_official(const NewsFetchContext& context,
                                                                          std::string_view game,
                                                                          std::string_view feed_url,
                                                                          const NewsFeedVerifier& verify,
                                                                          std::uint64_t now);

}  // namespace launcher_core::news
