/*
 * Fetches signed news feeds into the news store and reads stored items back. A fetch with a
 * fixture reads a local feed and sidecar (dev mode only) and verifies them against the fixture's
 * anchor or the dev test root. A fetch without one takes each game's feed URL from its newest
 * verified cached manifest and verifies what arrives against the owner's trust store. Both paths
 * do their store and network work through `async::run_scoped` on the news worker. Over several
 * games, the counts are summed and the first failure ends the command.
 */
#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "api/handler_worker_texts.hpp"
#include "api/handlers.hpp"
#include "async/scoped_worker.hpp"
#include "install/manifest_cache.hpp"
#include "news/news_fetch.hpp"
#include "news/news_get.hpp"
#include "news/news_items.hpp"
#include "owner_state/owner_state.hpp"
#include "platform/path_parts.hpp"
#include "stored_files/named_file_read.hpp"
#include "text/safe_id.hpp"
#include "trust/dev_keys.hpp"
#include "trust/news_trust.hpp"
#include "trust/trust_anchor.hpp"
#include "trust/trust_store_file.hpp"

namespace launcher_core::api {

namespace {

// The command name that every argument error in this file is reported under.
constexpr std::string_view kFetch = "fetch_news";
// A fixture is read no further than one byte past the feed's own bound, so
// a wrong path cannot flood the owner. That byte is enough for the verifier
// to refuse a longer file as oversize, as it refuses one a byte over.
constexpr std::size_t kFixtureReadLimit = news::kFeedBound + 1;

CoreError invalid(std::string message) { return news::news_invalid_argument(kFetch, std::move(message)); }

news::NewsFetchContext fetch_context(const CommandContext& context, news::NewsStore& store) {
  return {store, context.services().clock, context.services().http};
}

// The file's first `kFixtureReadLimit` bytes, or all of it when shorter;
// a link or anything but a regular file is refused without being opened.
std::expected<std::string, CoreError> read_fixture(const CommandContext& context, const std::string& path,
                                                   std::string_view what) {
  // The file is opened by name inside its parent directory. The first failure of the directory,
  // open or read step is carried through the later IoResults unchanged.
  const auto [parent, name] = platform::split_path(path);
  auto dir = context.services().files.open_directory(parent);
  auto file = dir ? (*dir)->open_file(name, platform::FileAccess::read)
                  : platform::IoResult<std::unique_ptr<platform::OpenFile>>(std::unexpected(dir.error()));
  auto bytes = file ? platform::read_up_to(**file, kFixtureReadLimit)
                    : platform::IoResult<std::string>(std::unexpected(file.error()));
  // Every failure of the chain ends as one `named_file_unreadable` error naming `what` and the
  // path.
  if (!bytes) return std::unexpected(stored_files::named_file_unreadable(what, path, bytes.error()));
  return std::move(*bytes);
}

std::expected<trust::TrustAnchor, CoreError> fixture_anchor(const protocol::DevNewsFixture& fixture) {
  // With neither key field given, the built-in dev test root anchor is used.
  if (!fixture.key_id && !fixture.public_key_hex) return trust::dev_test_root_anchor();
  // Exactly one of the two fields given is refused rather than completed from the default anchor.
  if (!fixture.key_id || !fixture.public_key_hex) {
    return std::unexpected(invalid("key_id and public_key_hex must be supplied together or not at all"));
  }
  auto anchor = trust::trust_anchor_new(*fixture.key_id, *fixture.public_key_hex, 1);
  if (!anchor) {
    return std::unexpected(
        invalid(fmt::format("unusable fixture trust anchor: {}", trust::trust_error_reason_code(anchor.error()))));
  }
  return std::move(*anchor);
}

HandlerResult<protocol::FetchNewsResponse> fetch_fixture(CommandContext& context,
                                                         const protocol::FetchNewsRequest& request) {
  // Only reached when `feed_fixture` is set, which `handle_fetch_news` checks before calling.
  const protocol::DevNewsFixture& fixture = *request.feed_fixture;
  if (!request.game) return std::unexpected(invalid("game is required with fixture feed input"));
  const std::string& game = *request.game;
  if (auto valid = news::news_validate_game_id(kFetch, game); !valid) return std::unexpected(valid.error());
  // The game checks come before the dev check, so a production request without a game reports the
  // missing game, not the dev-only refusal.
  if (!context.is_dev()) return std::unexpected(invalid("fixture feed input is dev-only; refused in production mode"));
  news::NewsStore* store = news_store_for(context);
  if (store == nullptr) return std::unexpected(CoreError::Io{"news store not configured"});
  // The feed is read before the sidecar; the first unreadable file ends the command with its own
  // error.
  auto feed = read_fixture(context, fixture.feed_path, "fixture feed");
  if (!feed) return std::unexpected(feed.error());
  auto sidecar = read_fixture(context, fixture.sig_path, "fixture sidecar");
  if (!sidecar) return std::unexpected(sidecar.error());
  auto anchor = fixture_anchor(fixture);
  if (!anchor) return std::unexpected(anchor.error());
  // The store holds only this one anchor, and the signature must name this game's public news
  // target.
  auto verified = trust::trust_verify_news_feed(trust::trust_store_new(std::move(*anchor)), *feed, *sidecar,
                                                trust::news_target_public(game));
  if (!verified) {
    return std::unexpected(
        invalid(fmt::format("fixture feed rejected ({})", trust::trust_error_reason_code(verified.error()))));
  }
  // The time is read once, before the worker starts, and passed to the apply step.
  const std::uint64_t now = owner_state::unix_now_secs(context.services().clock);
  const news::NewsImageOrigin images{fixture.image_overlay_dir};
  // The lambda captures by reference; `run_scoped` returns the finished result, so the captured
  // locals are still alive while it runs.
  return async::run_scoped<HandlerResult<protocol::FetchNewsResponse>>(
      kNewsWorker,
      [&]() -> asio::awaitable<HandlerResult<protocol::FetchNewsResponse>> {
        co_return news::news_apply_verified_feed(fetch_context(context, *store), game,
                                                 fmt::format("dev-fixture://{}", game), now, *verified, images);
      },
      protocol::io_failure);
}

// A feed URL and the release sequence of the manifest it came from, which is what candidates are
// compared by.
struct FeedSource {
  std::string url;
  std::uint64_t release_sequence = 0;
};

// The news section of the game's cached manifest with the highest release
// sequence over all its channels; the first met wins a tie.
std::expected<FeedSource, CoreError> feed_source(const install::InstallStore& installs, const std::string& game) {
  platform::FileSystem& files = installs.files();
  auto dir = files.open_directory(fmt::format("{}/{}", installs.root(), game));
  auto channels = dir ? (*dir)->list() : platform::IoResult<std::vector<std::string>>(std::unexpected(dir.error()));
  if (!channels) {
    // A missing game folder gives the same NotFound as a game with no cached manifest.
    if (channels.error().not_found()) return std::unexpected(CoreError::NotFound{"news-feed", game});
    return std::unexpected(CoreError::Io{fmt::format("news channel scan failed: {}", channels.error().reason())});
  }
  std::optional<FeedSource> chosen;
  for (const std::string& channel : *channels) {
    if (!text::is_safe_id(channel)) continue;
    auto info = (*dir)->stat(channel);
    // Entries that cannot be stat'd or are not directories are skipped, not treated as errors.
    if (!info || info->kind != platform::EntryKind::directory) continue;
    auto entries = install::manifest_cache_scan(installs, game, channel);
    // A scan failure in any channel fails the whole lookup.
    if (!entries) return std::unexpected(entries.error());
    for (const auto& [digest, sequence] : *entries) {
      // Only a strictly higher sequence replaces the choice, and it is checked before the manifest
      // is read. Sequences 3, 7, 7 read two manifests and keep the first 7.
      if (chosen && sequence <= chosen->release_sequence) continue;
      auto cached = install::manifest_cache_read(installs, game, channel, digest, install::CacheArea::verified);
      if (!cached) return std::unexpected(cached.error());
      // A digest with no verified manifest is passed over, so a lower sequence can still be
      // chosen.
      if (!*cached) continue;
      chosen = FeedSource{(*cached)->manifest.news.feed_url, (*cached)->manifest.release_sequence};
    }
  }
  if (!chosen) return std::unexpected(CoreError::NotFound{"news-feed", game});
  return *chosen;
}

// The games of the install root that have a cached manifest in a channel.
std::expected<std::vector<std::string>, CoreError> discover_games(const install::InstallStore& installs) {
  std::vector<std::string> games;
  platform::FileSystem& files = installs.files();
  auto root = files.open_directory(installs.root());
  auto names = root ? (*root)->list() : platform::IoResult<std::vector<std::string>>(std::unexpected(root.error()));
  if (!names) {
    // A missing install root means no games, not an error.
    if (names.error().not_found()) return games;
    return std::unexpected(CoreError::Io{fmt::format("news game discovery failed: {}", names.error().reason())});
  }
  for (const std::string& game : *names) {
    if (!text::is_safe_id(game)) continue;
    auto game_dir = (*root)->open_dir(game);
    // Unreadable game folders are skipped silently, while a manifest scan failure aborts
    // discovery.
    if (!game_dir) continue;
    auto channels = (*game_dir)->list();
    if (!channels) continue;
    for (const std::string& channel : *channels) {
      auto info = (*game_dir)->stat(channel);
      if (!info || info->kind != platform::EntryKind::directory) continue;
      auto entries = install::manifest_cache_scan(installs, game, channel);
      if (!entries) return std::unexpected(entries.error());
      if (entries->empty()) continue;
      // Each game is added once, at its first channel with a cached entry; the `break` stops the
      // channel loop.
      games.push_back(game);
      break;
    }
  }
  return games;
}

// Caps at the maximum instead of wrapping: max−1 plus 5 gives max.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

HandlerResult<protocol::FetchNewsResponse> fetch_official(CommandContext& context,
                                                          const protocol::FetchNewsRequest& request) {
  news::NewsStore* store = news_store_for(context);
  if (store == nullptr) return std::unexpected(CoreError::Io{"news store not configured"});
  auto installs = install_store_for(context);
  if (!installs) return std::unexpected(CoreError::Io{"install root not configured"});
  std::vector<std::string> games;
  // A named game is validated and fetched alone; without one, every discovered game is fetched.
  if (request.game) {
    if (auto valid = news::news_validate_game_id(kFetch, *request.game); !valid) return std::unexpected(valid.error());
    games.push_back(*request.game);
  } else {
    auto found = discover_games(*installs);
    if (!found) return std::unexpected(found.error());
    games = std::move(*found);
  }
  const std::uint64_t now = owner_state::unix_now_secs(context.services().clock);
  protocol::FetchNewsResponse totals;
  // With no games, zero totals are returned without loading the trust store.
  if (games.empty()) return totals;
  auto trust_store = trust::trust_store_load(context.services().files, *context.root());
  if (!trust_store) {
    return std::unexpected(
        invalid(fmt::format("news trust store unavailable ({})", trust::trust_error_reason_code(trust_store.error()))));
  }
  for (const std::string& game : games) {
    // A game with no feed source fails the command, even when discovery listed it.
    auto source = feed_source(*installs, game);
    if (!source) return std::unexpected(source.error());
    // Adapts verification to the fetch's interface, turning a trust error into its reason-code
    // text.
    const news::NewsFeedVerifier verify =
        [&](std::string_view feed, std::string_view sidecar) -> std::expected<catalog::VerifiedNewsFeed, std::string> {
      auto verified = trust::trust_verify_news_feed(trust_store->store, feed, sidecar, trust::news_target_public(game));
      if (!verified) return std::unexpected(std::string(trust::trust_error_reason_code(verified.error())));
      return std::move(*verified);
    };
    auto fetched = async::run_scoped<HandlerResult<protocol::FetchNewsResponse>>(
        kNewsWorker,
        [&]() -> asio::awaitable<HandlerResult<protocol::FetchNewsResponse>> {
          co_return news::news_fetch_official(fetch_context(context, *store), game, source->url, verify, now);
        },
        protocol::io_failure);
    // The first failing game ends the command, and the totals of the games before it are dropped.
    if (!fetched) return std::unexpected(fetched.error());
    totals.new_items = saturating_add(totals.new_items, fetched->new_items);
    totals.images = saturating_add(totals.images, fetched->images);
    totals.skipped = saturating_add(totals.skipped, fetched->skipped);
    // `last_updated` is the latest of the per-game values, not a sum.
    totals.last_updated = std::max(totals.last_updated, fetched->last_updated);
  }
  return totals;
}

}  // namespace

HandlerResult<protocol::FetchNewsResponse> handle_fetch_news(CommandContext& context,
                                                             protocol::FetchNewsRequest request) {
  // Any fixture in the request selects the fixture path, whether or not a game is given.
  if (request.feed_fixture) return fetch_fixture(context, request);
  return fetch_official(context, request);
}

HandlerResult<protocol::GetNewsResponse> handle_get_news(CommandContext& context, protocol::GetNewsRequest request) {
  news::NewsStore* store = news_store_for(context);
  if (store == nullptr) return std::unexpected(CoreError::Io{"news store not configured"});
  // The request's game and limit are passed on unchanged, with the current clock time.
  auto listing =
      news::news_get(*store, request.game, request.limit, owner_state::unix_now_secs(context.services().clock));
  if (!listing) return std::unexpected(listing.error());
  return protocol::GetNewsResponse{std::move(listing->items), true, listing->last_updated};
}

HandlerResult<protocol::GetImportantResponse> handle_get_important(CommandContext& context,
                                                                   protocol::GetImportantRequest request) {
  news::NewsStore* store = news_store_for(context);
  if (store == nullptr) return std::unexpected(CoreError::Io{"news store not configured"});
  // Important items are chosen at the current clock time.
  auto items = news::news_get_important(*store, request.game, owner_state::unix_now_secs(context.services().clock));
  if (!items) return std::unexpected(items.error());
  return protocol::GetImportantResponse{std::move(*items)};
}

}  // namespace launcher_core::api
