#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "catalog/news_feed.hpp"
#include "network/guarded_fetcher.hpp"
#include "network/overlay_artifact_source.hpp"
#include "news/news_documents.hpp"
#include "protocol/news_contract.hpp"

// The per-game cache of news images, one file per digest, so news shows
// without the network: the image pass of a fetch, the cached-image check,
// the prune, and the conversion of a cached item for the readers. Every
// image problem is a warning: an image is optional, its item stays.
namespace launcher_core::news {

inline constexpr std::uint64_t kImageRefreshAge = 604'800;   // 7 days
inline constexpr std::uint64_t kImageRetention = 2'592'000;  // 30 days

// Where a pass reads images from: nowhere, the network, or a dev overlay.
using ImageSource = std::variant<std::monostate, network::GuardedFetcher, const network::OverlayArtifactSource*>;

struct ImagePassInputs {
  platform::FileSystem& files;
  std::string news_dir;
  std::string game;
  const std::vector<catalog::NewsPublishItem>& accepted;
  const std::map<std::string, catalog::NewsPublishItem>& previous;
  std::uint64_t now = 0;
  const ImageSource& source;
};

struct ImagePassResult {
  NewsImageRefs refs;
  std::uint64_t images = 0;  // image files newly written
};

[[nodiscard]] NewsResult<ImagePassResult> news_image_pass(const ImagePassInputs& in);

// The cached file's path when its bytes still hash to `digest`; an invalid
// file is removed.
[[nodiscard]] NewsResult<std::optional<std::string>> news_image_cached(platform::FileSystem& files,
                                                                       std::string_view news_dir, std::string_view game,
                                                                       std::string_view digest);
// True when written, false when a valid copy was already there.
[[nodiscard]] NewsResult<bool> news_image_store(platform::FileSystem& files, std::string_view news_dir,
                                                std::string_view game, std::string_view digest, std::string_view bytes);
void news_images_prune(platform::FileSystem& files, std::string_view news_dir, std::string_view game,
                       NewsImageRefs& refs, std::uint64_t now);

// One reader request's memory of which cached images exist.
using ImageMemo = std::map<std::pair<std::string, std::string>, std::optional<std::string>>;

[[nodiscard]] NewsResult<protocol::NewsItem> news_item_from_cache(platform::FileSystem& files,
                                                                  std::string_view news_dir,
                                                                  const catalog::NewsPublishItem& item,
                                                                  ImageMemo& memo);

}  // namespace launcher_core::news
