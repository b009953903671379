#pragma once
#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/news_feed.hpp"
#include "network/chunk_sink.hpp"
#include "network/guarded_fetcher.hpp"
#include "network/http_client_settings.hpp"
#include "protocol/core_error.hpp"

// What every news step shares: the game id check of the news commands, the
// check of one feed item (on fetched feeds and again on cached items), the
// bounded fetch of a document, and the change test of an item.
namespace launcher_core::news {

// Size bounds of fetched documents.
inline constexpr std::size_t kFeedBound = 262'144;
inline constexpr std::size_t kSidecarBound = 4'096;
inline constexpr std::size_t kImageBound = 8'388'608;

[[nodiscard]] std::expected<void, protocol::CoreError> news_validate_game_id(std::string_view command,
                                                                             std::string_view game);
[[nodiscard]] protocol::CoreError news_invalid_argument(std::string_view command, std::string message);

// The item at `index` of an items array as a validated item of `game`, or
// nothing: a rejected item is no error, the caller counts or drops it.
[[nodiscard]] std::optional<catalog::NewsPublishItem> news_item_check(std::string_view game, const json::Value& value,
                                                                      std::size_t index);

// Every value checked as an item of `game`, one item kept per id: of two
// with one id the later wins unless it is older, or only un-retracts an
// item of the same time. Survivors keep their own place in document order.
// Values that fail the check are counted in `rejected`.
[[nodiscard]] std::vector<catalog::NewsPublishItem> news_items_checked_unique(std::string_view game,
                                                                              const std::vector<json::Value>& values,
                                                                              std::uint64_t& rejected);

// True when there is no previous item or any field differs.
[[nodiscard]] bool news_item_changed(const catalog::NewsPublishItem* previous, const catalog::NewsPublishItem& current);

// A fetcher that reaches only the origins of `urls`, with the 30 s header
// stall and `body_stall`; `settings` is the owner's transport seam.
[[nodiscard]] std::expected<network::GuardedFetcher, protocol::CoreError> guarded_fetcher_for_urls(
    const std::vector<std::string>& urls, const network::HttpClientSettings& settings,
    std::chrono::milliseconds body_stall);

// A sink that gathers a document and fails once it would pass `bound`.
[[nodiscard]] network::ChunkSink bounded_document_sink(std::string& buffer, std::string url, std::size_t bound);

// The whole body at `url`, at most `bound` bytes, whatever the status: the
// checks of what it holds refuse an error page. `deadline` is
// `whole_body` for the signed feed and its sidecar, `per_chunk` for an
// image. Runs on the calling thread (a worker's, never an event loop's).
[[nodiscard]] std::expected<std::string, protocol::CoreError> news_fetch_bounded(const network::GuardedFetcher& fetcher,
                                                                                 std::string_view url,
                                                                                 std::size_t bound,
                                                                                 network::BodyDeadline deadline);

}  // namespace launcher_core::news
