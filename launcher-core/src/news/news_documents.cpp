/*
 * Reads and writes the per-game news documents under the news directory: the cached feed, one
 * replay mark per flavor, and the image reference table. Every write goes through
 * news_file_commit, which creates the private parent directory, stages a durable temp file there
 * and publishes it under the target name. Every read goes through news_file_read with a size cap.
 * Loads accept only schema 1 and a stored game (and flavor) equal to the one asked for; a missing
 * file gives an empty optional, and other failures give an Io error. NewsStore hands out per-game
 * mutexes, which news_cache_clamp_timestamp only tries, so a reader never waits on a running
 * fetch.
 */
#include "news/news_documents.hpp"

#include <fmt/format.h>

#include <limits>

#include "catalog/grammar.hpp"
#include "log/log.hpp"
#include "news/news_items.hpp"
#include "news/news_records.hpp"
#include "platform/durable_write.hpp"
#include "platform/path_parts.hpp"
#include "text/safe_id.hpp"

namespace launcher_core::news {

namespace {

using protocol::CoreError;

// A cache holds at most one feed's worth of accepted items (a feed is
// bounded to 256 KiB) and a mark or a reference table is far smaller; the
// bound only stops a planted file from exhausting the owner.
constexpr std::size_t kDocumentReadLimit = std::size_t{4} << 20;

// Every CoreError built in this file is of the Io kind and goes through this helper.
CoreError io(std::string text) { return CoreError::Io{std::move(text)}; }

// Keeps only keys that are SHA-256 hex and, when cap is given, lowers each time to it. For
// example, cap 100 maps a valid digest at 150 to 100 and drops a key "x" at 5. Input keys are
// already unique, so emplace never collides.
std::map<std::string, std::uint64_t> digest_entries(const std::map<std::string, std::uint64_t>& in,
                                                    std::optional<std::uint64_t> cap) {
  std::map<std::string, std::uint64_t> out;
  for (const auto& [digest, time] : in) {
    if (!catalog::is_sha256_hex(digest)) continue;
    out.emplace(digest, cap ? std::min(time, *cap) : time);
  }
  return out;
}

}  // namespace

// locks_guard_ only protects the map. The returned reference stays usable after the guard is
// released because each mutex is heap-owned by its unique_ptr and no entry is ever erased.
std::mutex& NewsStore::game_lock(const std::string& game) {
  std::lock_guard guard(locks_guard_);
  auto& slot = locks_[game];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

std::string news_cache_path(std::string_view news_dir, std::string_view game) {
  // Pure formatting: game is inserted as given, so callers validate it first, as news_cache_load
  // does.
  return fmt::format("{}/{}/feed.json", news_dir, game);
}

std::string news_image_refs_path(std::string_view news_dir, std::string_view game) {
  return fmt::format("{}/{}/image_refs.json", news_dir, game);
}

NewsResult<std::string> news_replay_mark_path(std::string_view news_dir, std::string_view game,
                                              std::string_view flavor) {
  // Both values become path components, a directory and part of a file name, so both must be safe
  // ids; for example, game "g" with flavor "public" gives "<dir>/g/sequence_public.json".
  if (!text::is_safe_id(game) || !text::is_safe_id(flavor)) {
    return std::unexpected(io("news replay mark carries an invalid game or flavor identity"));
  }
  return fmt::format("{}/{}/sequence_{}.json", news_dir, game, flavor);
}

NewsResult<std::string> news_image_path(std::string_view news_dir, std::string_view game, std::string_view digest) {
  // The digest becomes the file name and game the directory, so neither may carry path syntax.
  if (!catalog::is_sha256_hex(digest) || !text::is_safe_id(game)) {
    return std::unexpected(io("news cache carries an invalid image identity"));
  }
  return fmt::format("{}/{}/images/{}", news_dir, game, digest);
}

NewsResult<void> news_file_commit(platform::FileSystem& files, const std::string& target, std::string_view bytes,
                                  std::string_view label) {
  // The parent is created with private mode and then opened as a handle, so staging and publishing
  // both happen relative to that one directory.
  const auto [parent, name] = platform::split_path(target);
  if (auto made = files.create_directories(parent, platform::kPrivateDirMode); !made) {
    return std::unexpected(io(fmt::format("news dir create failed: {}", made.error().reason())));
  }
  auto dir = files.open_directory(parent);
  if (!dir) return std::unexpected(io(fmt::format("news dir create failed: {}", dir.error().reason())));
  // The durable write says which step failed through its gate.
  platform::DurableStep step = platform::DurableStep::create;
  // The gate records each step the durable write reports and always answers true, so it never
  // stops the write. After a failure, step holds the last step reached.
  const platform::DurableStepGate gate = [&step](platform::DurableStep next) {
    step = next;
    return true;
  };
  auto temp = platform::write_durable_temp(**dir, name, bytes, platform::kPrivateFileMode, gate);
  if (!temp) {
    // Only a failure at the sync step is named as such; a failure at create or any other step
    // reads as a write failure.
    const char* what = step == platform::DurableStep::sync ? "news stage sync failed" : "news stage write failed";
    return std::unexpected(io(fmt::format("{}: {}", what, temp.error().reason())));
  }
  // The target name is only touched here, after the temp file was fully written, so a failed
  // staging leaves the old file as it was.
  if (auto published = platform::publish_durable_temp(**dir, *temp, name); !published) {
    return std::unexpected(io(fmt::format("{} commit failed: {}", label, published.error().reason())));
  }
  return {};
}

platform::IoResult<std::string> news_file_read(platform::FileSystem& files, const std::string& path,
                                               std::size_t limit) {
  const auto [parent, name] = platform::split_path(path);
  auto dir = files.open_directory(parent);
  if (!dir) return std::unexpected(dir.error());
  // Errors are passed on as platform errors, unwrapped, so callers can still test not_found.
  auto content = (*dir)->read_file(name, limit);
  if (!content) return std::unexpected(content.error());
  return std::move(content->bytes);
}

NewsResult<std::optional<NewsCache>> news_cache_load(platform::FileSystem& files, std::string_view news_dir,
                                                     std::string_view game) {
  // game is checked before it is used to build the path.
  if (!text::is_safe_id(game)) return std::unexpected(io("news cache carries an invalid game identity"));
  auto bytes = news_file_read(files, news_cache_path(news_dir, game), kDocumentReadLimit);
  if (!bytes) {
    // A missing feed is not an error: an empty optional tells the caller that nothing is cached
    // for this game.
    if (bytes.error().not_found()) return std::nullopt;
    return std::unexpected(io(fmt::format("news cache read failed: {}", bytes.error().reason())));
  }
  auto doc = read_news_cache_doc(*bytes);
  if (!doc) return std::unexpected(io(fmt::format("news cache for '{}' is corrupt: {}", game, doc.error().display())));
  if (doc->schema != 1) {
    return std::unexpected(io(fmt::format("news cache for '{}' has unknown schema {}", game, doc->schema)));
  }
  // The game named inside the file must equal the directory it was read from.
  if (doc->game != game) return std::unexpected(io(fmt::format("news cache for '{}' binds a different game", game)));
  if (doc->last_updated < 0) {
    return std::unexpected(io(fmt::format("news cache for '{}' carries a negative timestamp", game)));
  }
  // Stored items are validated and de-duplicated again for this game. Those that fail are left
  // out, and the count written into dropped is discarded, so they never fail the load.
  std::uint64_t dropped = 0;  // cached items that no longer pass are dropped silently
  return NewsCache{std::move(doc->game), std::move(doc->feed_url), doc->last_updated,
                   news_items_checked_unique(game, doc->items, dropped)};
}

NewsResult<void> news_cache_store(platform::FileSystem& files, std::string_view news_dir, const NewsCache& cache) {
  // Always written as schema 1, which is the only schema news_cache_load accepts.
  NewsCacheDoc doc{1, cache.game, cache.feed_url, cache.last_updated, {}};
  doc.items.reserve(cache.items.size());
  for (const auto& item : cache.items) doc.items.push_back(catalog::serialize_news_publish_item_value(item));
  return news_file_commit(files, news_cache_path(news_dir, cache.game), write_news_cache_doc(doc), "news cache");
}

void news_cache_clamp_timestamp(NewsStore& store, NewsCache& cache, std::uint64_t now) {
  // now is capped at int64 max so the cast cannot wrap. For example, with now=1000, a last_updated
  // of 1500 becomes 1000, while a last_updated of 900 returns at once with no write.
  const auto cap = static_cast<std::int64_t>(std::min<std::uint64_t>(now, std::numeric_limits<std::int64_t>::max()));
  if (cache.last_updated <= cap) return;
  // The value is lowered in memory before the lock is tried, so the caller answers with it even
  // when the rewrite is skipped.
  cache.last_updated = cap;
  // Readers never wait for a fetch, which holds the game's lock through its
  // image downloads: while it runs the rewrite is skipped (the fetch is
  // about to store a feed of its own, which must not be overwritten), and
  // the lowered value is still answered. Otherwise rewrite what is on disk
  // now, not the copy read earlier, so a fetch that landed since then is
  // not replaced by the older items.
  std::unique_lock lock(store.game_lock(cache.game), std::try_to_lock);
  if (!lock.owns_lock()) return;
  auto current = news_cache_load(store.files(), store.dir(), cache.game);
  // The disk copy is already at or below the cap, for example because a fetch stored a fresh feed
  // meanwhile, so there is nothing to rewrite.
  if (current && *current && (*current)->last_updated <= cap) return;
  NewsResult<void> stored;
  if (current && *current) {
    (*current)->last_updated = cap;
    // Only the timestamp of the freshly read disk copy changes; its items are kept.
    stored = news_cache_store(store.files(), store.dir(), **current);
  } else {
    // Reached when the file is gone or failed to load; the caller's clamped copy is written in its
    // place.
    stored = news_cache_store(store.files(), store.dir(), cache);
  }
  if (!stored) {
    log::warn(kNewsLogTarget, "could not persist news cache timestamp clamp",
              {{"game", cache.game}, {"error", stored.error().display()}});
  }
}

NewsResult<std::optional<NewsReplayMark>> news_replay_mark_load(platform::FileSystem& files, std::string_view news_dir,
                                                                std::string_view game, std::string_view flavor) {
  // An invalid game or flavor fails here, before any file access.
  auto path = news_replay_mark_path(news_dir, game, flavor);
  if (!path) return std::unexpected(path.error());
  auto bytes = news_file_read(files, *path, kDocumentReadLimit);
  if (!bytes) {
    if (bytes.error().not_found()) return std::nullopt;
    return std::unexpected(io(fmt::format("news replay mark read failed: {}", bytes.error().reason())));
  }
  auto doc = read_news_sequence_doc(*bytes);
  // The parse error is not included in the message, unlike the cache load.
  if (!doc) return std::unexpected(io(fmt::format("news replay mark for '{}' is corrupt", game)));
  if (doc->schema != 1) {
    return std::unexpected(io(fmt::format("news replay mark for '{}' has unknown schema {}", game, doc->schema)));
  }
  if (doc->game != game || doc->flavor != flavor) {
    return std::unexpected(io(fmt::format("news replay mark for '{}' binds a different game or flavor", game)));
  }
  // A stored digest must be SHA-256 hex, the same form check_replay compares against.
  if (!catalog::is_sha256_hex(doc->feed_digest)) {
    return std::unexpected(io(fmt::format("news replay mark for '{}' carries a malformed feed digest", game)));
  }
  return NewsReplayMark{doc->sequence, std::move(doc->feed_digest), doc->issued_at, doc->authority_epoch};
}

NewsResult<void> news_replay_mark_store(platform::FileSystem& files, std::string_view news_dir, std::string_view game,
                                        std::string_view flavor, const NewsReplayMark& mark) {
  // The bytes are always written as schema 1, and the path check below still runs before anything
  // touches the disk.
  const std::string bytes =
      write_news_sequence_doc(NewsSequenceDoc{1, std::string(game), std::string(flavor), mark.sequence,
                                              mark.feed_digest, mark.issued_at, mark.authority_epoch});
  auto path = news_replay_mark_path(news_dir, game, flavor);
  if (!path) return std::unexpected(path.error());
  return news_file_commit(files, *path, bytes, "news replay mark");
}

NewsImageRefs news_image_refs_load(platform::FileSystem& files, std::string_view news_dir, std::string_view game) {
  auto bytes = news_file_read(files, news_image_refs_path(news_dir, game), kDocumentReadLimit);
  // Any read failure, missing file included, or a parse failure or schema other than 1, gives
  // empty maps rather than an error.
  if (!bytes) return {};
  auto doc = read_image_refs_doc(*bytes);
  if (!doc || doc->schema != 1) return {};
  // Non-digest keys are dropped on load, but times are kept as read, with no cap.
  return {digest_entries(doc->refs, std::nullopt), digest_entries(doc->downloaded, std::nullopt)};
}

NewsResult<void> news_image_refs_store(platform::FileSystem& files, std::string_view news_dir, std::string_view game,
                                       const NewsImageRefs& refs, std::uint64_t cap) {
  // With cap equal to the fetch's now, no stored time lies later than that moment; non-digest keys
  // never reach the file.
  const std::string bytes =
      write_image_refs_doc(ImageRefsDoc{1, digest_entries(refs.refs, cap), digest_entries(refs.downloaded, cap)});
  return news_file_commit(files, news_image_refs_path(news_dir, game), bytes, "news image refs");
}

}  // namespace launcher_core::news
