#pragma once
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/news_feed.hpp"
#include "platform/file_system.hpp"
#include "protocol/core_error.hpp"

// The news store of a data root, `<root>/news/<game>/`: the last verified
// feed of each game (`feed.json`), the replay mark of each game and flavor
// (`sequence_<flavor>.json`), the bookkeeping of cached images
// (`image_refs.json`) and the images themselves (`images/<digest>`). Every
// file is replaced whole by a durable write, so a reader sees an old or a
// new file, never part of one.
namespace launcher_core::news {

// The log target of every news warning.
inline constexpr std::string_view kNewsLogTarget = "launcher_core::news";

template <class T>
using NewsResult = std::expected<T, protocol::CoreError>;

// Where the news files of a data root live, with the lock that keeps a
// fetch's apply and a reader's timestamp rewrite of one game apart: neither
// may put an older feed under a newer mark. A reader only tries it, never
// waits for it. Shared by every request of one owner.
class NewsStore {
 public:
  NewsStore(platform::FileSystem& files, std::string news_dir) : files_(&files), dir_(std::move(news_dir)) {}

  [[nodiscard]] platform::FileSystem& files() const { return *files_; }
  [[nodiscard]] const std::string& dir() const { return dir_; }
  // The lock of one game (made on first use; never removed).
  [[nodiscard]] std::mutex& game_lock(const std::string& game);

 private:
  platform::FileSystem* files_;
  std::string dir_;
  std::mutex locks_guard_;
  std::map<std::string, std::unique_ptr<std::mutex>, std::less<>> locks_;
};

struct NewsCache {
  std::string game;
  std::string feed_url;
  std::int64_t last_updated = 0;                // Unix seconds, never negative
  std::vector<catalog::NewsPublishItem> items;  // validated, unique ids, document order
};

struct NewsReplayMark {
  std::uint64_t sequence = 0;
  std::string feed_digest;
  std::optional<std::uint64_t> issued_at;
  std::uint64_t authority_epoch = 0;
};

struct NewsImageRefs {
  std::map<std::string, std::uint64_t> refs;        // digest -> last named by an accepted item
  std::map<std::string, std::uint64_t> downloaded;  // digest -> last fetched and found valid
};

[[nodiscard]] std::string news_cache_path(std::string_view news_dir, std::string_view game);
[[nodiscard]] std::string news_image_refs_path(std::string_view news_dir, std::string_view game);
[[nodiscard]] NewsResult<std::string> news_replay_mark_path(std::string_view news_dir, std::string_view game,
                                                            std::string_view flavor);
[[nodiscard]] NewsResult<std::string> news_image_path(std::string_view news_dir, std::string_view game,
                                                      std::string_view digest);

// Replaces `target` with `bytes` durably; `label` names the file's kind in
// the rename failure ("news cache commit failed: ...").
[[nodiscard]] NewsResult<void> news_file_commit(platform::FileSystem& files, const std::string& target,
                                                std::string_view bytes, std::string_view label);

// Reads a whole news file without following a link, within `limit`.
[[nodiscard]] platform::IoResult<std::string> news_file_read(platform::FileSystem& files, const std::string& path,
                                                             std::size_t limit);

// Absent when the game has no `feed.json`.
[[nodiscard]] NewsResult<std::optional<NewsCache>> news_cache_load(platform::FileSystem& files,
                                                                   std::string_view news_dir, std::string_view game);
[[nodiscard]] NewsResult<void> news_cache_store(platform::FileSystem& files, std::string_view news_dir,
                                                const NewsCache& cache);
// A `last_updated` later than `now` is lowered to it, in memory, and the
// file rewritten under the game's lock unless a newer feed landed first.
// The lock is only tried: while a fetch of the game holds it, the file is
// left alone. A failed rewrite is only logged.
void news_cache_clamp_timestamp(NewsStore& store, NewsCache& cache, std::uint64_t now);

[[nodiscard]] NewsResult<std::optional<NewsReplayMark>> news_replay_mark_load(platform::FileSystem& files,
                                                                              std::string_view news_dir,
                                                                              std::string_view game,
                                                                              std::string_view flavor);
[[nodiscard]] NewsResult<void> news_replay_mark_store(platform::FileSystem& files, std::string_view news_dir,
                                                      std::string_view game, std::string_view flavor,
                                                      const NewsReplayMark& mark);

// Never fails: anything unreadable is empty references.
[[nodiscard]] NewsImageRefs news_image_refs_load(platform::FileSystem& files, std::string_view news_dir,
                                                 std::string_view game);
// Keeps only digest keys, every time capped at `cap`.
[[nodiscard]] NewsResult<void> news_image_refs_store(platform::FileSystem& files, std::string_view news_dir,
                                                     std::string_view game, const NewsImageRefs& refs,
                                                     std::uint64_t cap);

}  // namespace launcher_core::news
