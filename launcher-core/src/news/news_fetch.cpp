/*
 * Applies a verified news feed to one game's store and, on the official road, first fetches the
 * feed and its ".sig" sidecar and verifies them. news_apply_verified_feed holds the game's lock
 * throughout, checks the feed against the stored replay mark, filters its items, and runs the
 * image pass against the previously cached items. It then writes the image refs, the cache and
 * finally the new mark, in that order. Any failing step returns at once, so the files after it are
 * left as they were.
 */
#include "news/news_fetch.hpp"

#include <fmt/format.h>

#include <limits>
#include <map>
#include <mutex>

#include "log/log.hpp"
#include "network/overlay_artifact_source.hpp"
#include "news/news_images.hpp"
#include "news/news_items.hpp"

namespace launcher_core::news {

namespace {

using protocol::CoreError;

constexpr std::string_view kCommand = "fetch_news";

// No mark accepts anything. A lower epoch is rejected, and a higher epoch is accepted whatever its
// sequence. Within the same epoch, a missing or lower sequence is rejected, a higher one is
// accepted, and an equal one is accepted only with the same digest. For example, with mark epoch 2
// and sequence 10: seq 10 with the same digest passes, seq 10 with another digest fails, seq 9
// fails, and epoch 3 with seq 1 passes.
std::expected<void, CoreError> check_replay(const std::optional<NewsReplayMark>& mark,
                                            const catalog::VerifiedNewsFeed& feed, std::string_view game) {
  if (!mark) return {};
  const std::uint64_t epoch = feed.authority_epoch;
  const std::uint64_t sequence = feed.sequence.value_or(0);
  if (epoch < mark->authority_epoch) {
    return std::unexpected(news_invalid_argument(
        kCommand, fmt::format("news feed for '{}' is signed under superseded news authority {} (current {})", game,
                              epoch, mark->authority_epoch)));
  }
  if (epoch > mark->authority_epoch) return {};
  if (!feed.sequence || sequence < mark->sequence) {
    return std::unexpected(news_invalid_argument(
        kCommand,
        fmt::format("news feed for '{}' replays sequence {} below the accepted {}", game, sequence, mark->sequence)));
  }
  if (sequence > mark->sequence || feed.digest == mark->feed_digest) return {};
  return std::unexpected(news_invalid_argument(
      kCommand, fmt::format("news feed for '{}' reuses sequence {} with different bytes", game, sequence)));
}

// Builds the cached items keyed by id for the image pass and count_new. A cache that fails to load
// is logged and treated as empty, and the later store replaces it.
std::map<std::string, catalog::NewsPublishItem> previous_items(const NewsFetchContext& context, std::string_view game) {
  std::map<std::string, catalog::NewsPublishItem> previous;
  auto cache = news_cache_load(context.store.files(), context.store.dir(), game);
  if (!cache) {
    log::warn(kNewsLogTarget, "could not load previous news cache for game; overwriting corrupt cache",
              {{"game", std::string(game)}, {"error", cache.error().display()}});
    return previous;
  }
  if (*cache) {
    for (auto& item : (*cache)->items) previous.insert_or_assign(item.id, std::move(item));
  }
  return previous;
}

// The overlay is built inside the caller's optional and returned by pointer, so that optional must
// outlive the returned source.
ImageSource image_source(const NewsFetchContext& context, std::string_view game, const AcceptedItems& accepted,
                         const NewsImageOrigin& origin, std::optional<network::OverlayArtifactSource>& overlay) {
  std::vector<std::string> urls;
  for (const auto& item : accepted.items) {
    if (item.image_url) urls.push_back(*item.image_url);
  }
  // With no image URL in any accepted item, no source is built at all.
  if (urls.empty()) return std::monostate{};
  if (origin.overlay_dir) {
    overlay.emplace(context.store.files(), *origin.overlay_dir);
    return &*overlay;
  }
  // The fetcher is restricted to exactly these image URLs.
  auto fetcher = guarded_fetcher_for_urls(urls, context.http, context.body_stall);
  if (!fetcher) {
    log::warn(kNewsLogTarget, "could not initialize news image fetch",
              {{"game", std::string(game)}, {"error", fetcher.error().display()}});
    // A fetcher that cannot be set up is logged, and the same empty source is returned, so the
    // fetch carries on without images instead of failing.
    return std::monostate{};
  }
  return std::move(*fetcher);
}

// Counts an item as new when its id was not cached or its published_at changed. For example,
// cached {a@10, b@20} against accepted {a@10, b@25, c@5} gives 2.
std::uint64_t count_new(const AcceptedItems& accepted,
                        const std::map<std::string, catalog::NewsPublishItem>& previous) {
  if (previous.empty()) return accepted.items.size();
  std::uint64_t fresh = 0;
  for (const auto& item : accepted.items) {
    auto found = previous.find(item.id);
    if (found == previous.end() || found->second.published_at != item.published_at) ++fresh;
  }
  return fresh;
}

}  // namespace

AcceptedItems news_feed_items_filter(const catalog::VerifiedNewsFeed& feed, std::uint64_t now) {
  AcceptedItems accepted;
  // skipped counts only items rejected by the validity check. Retracted or expired items are
  // dropped below without being counted.
  for (auto& item : news_items_checked_unique(feed.game, feed.items, accepted.skipped)) {
    // Expiry is inclusive: with expires_at 100, the item is already dropped at now 100.
    if (item.retracted || (item.expires_at && now >= *item.expires_at)) continue;
    accepted.items.push_back(std::move(item));
  }
  return accepted;
}

NewsResult<protocol::FetchNewsResponse> news_apply_verified_feed(const NewsFetchContext& context, std::string_view game,
                                                                 std::string_view feed_url, std::uint64_t now,
                                                                 const catalog::VerifiedNewsFeed& feed,
                                                                 const NewsImageOrigin& images) {
  if (auto valid = news_validate_game_id(kCommand, game); !valid) return std::unexpected(valid.error());
  // The verified feed must name the same game it is applied to.
  if (feed.game != game) {
    return std::unexpected(news_invalid_argument(kCommand, "verified feed binds a different game"));
  }
  // A feed without a flavor shares the "public" replay mark.
  const std::string flavor = feed.flavor.value_or("public");
  platform::FileSystem& files = context.store.files();
  const std::string& news_dir = context.store.dir();
  // From the mark's read to its write, one fetch of this game at a time.
  std::lock_guard lock(context.store.game_lock(std::string(game)));
  auto mark = news_replay_mark_load(files, news_dir, game, flavor);
  if (!mark) return std::unexpected(mark.error());
  // The replay check runs under the lock, so two fetches cannot both pass against the same old
  // mark.
  if (auto replay = check_replay(*mark, feed, game); !replay) return std::unexpected(replay.error());

  const AcceptedItems accepted = news_feed_items_filter(feed, now);
  const auto previous = previous_items(context, game);
  std::optional<network::OverlayArtifactSource> overlay;
  const ImageSource source = image_source(context, game, accepted, images, overlay);
  auto pass = news_image_pass({files, news_dir, std::string(game), accepted.items, previous, now, source});
  if (!pass) return std::unexpected(pass.error());
  // Image refs are stored with now as the cap, before the cache that names those images.
  if (auto stored = news_image_refs_store(files, news_dir, game, pass->refs, now); !stored) {
    return std::unexpected(stored.error());
  }
  protocol::FetchNewsResponse response;
  response.new_items = count_new(accepted, previous);
  response.images = pass->images;
  response.skipped = accepted.skipped;
  // The stored time comes from the context clock, not from now, and a negative clock reading
  // becomes 0.
  response.last_updated = std::max<std::int64_t>(context.clock.unix_seconds(), 0);
  NewsCache cache{std::string(game), std::string(feed_url), response.last_updated, accepted.items};
  if (auto stored = news_cache_store(files, news_dir, cache); !stored) return std::unexpected(stored.error());
  // A feed without a sequence leaves the old mark in place. The mark is written last, after the
  // cache.
  if (feed.sequence) {
    NewsReplayMark next{*feed.sequence, feed.digest, feed.issued_at, feed.authority_epoch};
    if (auto stored = news_replay_mark_store(files, news_dir, game, flavor, next); !stored) {
      return std::unexpected(stored.error());
    }
  }
  return response;
}

NewsResult<protocol::FetchNewsResponse> news_fetch_official(const NewsFetchContext& context, std::string_view game,
                                                            std::string_view feed_url, const NewsFeedVerifier& verify,
                                                            std::uint64_t now) {
  if (auto valid = news_validate_game_id(kCommand, game); !valid) return std::unexpected(valid.error());
  // A missing feed URL fails before any network access.
  if (feed_url.empty()) return std::unexpected(news_invalid_argument(kCommand, "manifest declares no news feed URL"));
  const std::string sidecar_url = fmt::format("{}.sig", feed_url);
  // The fetcher is limited to the feed URL and its sidecar, formed by appending ".sig".
  auto fetcher = guarded_fetcher_for_urls({std::string(feed_url), sidecar_url}, context.http, context.body_stall);
  if (!fetcher) return std::unexpected(fetcher.error());
  // Signed documents: each arrives whole within the body stall, so an
  // origin dribbling bytes cannot hold the fetch.
  auto feed_bytes = news_fetch_bounded(*fetcher, feed_url, kFeedBound, network::BodyDeadline::whole_body);
  if (!feed_bytes) return std::unexpected(feed_bytes.error());
  auto sidecar = news_fetch_bounded(*fetcher, sidecar_url, kSidecarBound, network::BodyDeadline::whole_body);
  if (!sidecar) return std::unexpected(sidecar.error());
  // The verifier's reason code becomes part of the invalid-argument message.
  auto verified = verify(*feed_bytes, *sidecar);
  if (!verified) {
    return std::unexpected(
        news_invalid_argument(kCommand, fmt::format("news feed signature rejected ({})", verified.error())));
  }
  // A default NewsImageOrigin has no overlay, so images come from the network.
  return news_apply_verified_feed(context, game, feed_url, now, *verified, NewsImageOrigin{});
}

}  // namespace launcher_core::news
