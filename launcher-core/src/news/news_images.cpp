/*
 * Keeps a per-game directory of image files, each named by the SHA-256 digest of its bytes, and
 * decides when to fetch, keep or delete them. `news_image_pass` loads the stored references, marks
 * every digest named by an accepted item as referenced at `now`, and fetches only what `fetch_due`
 * asks for, storing bytes whose hash matches. It then prunes and returns the updated references in
 * its result. `refs` maps a digest to its last reference time and `downloaded` maps it to its last
 * download time. Pruning first drops expired references and their files, then sweeps files that no
 * reference names. `news_item_from_cache` builds a reader item, with a memo so that each (game,
 * digest) pair is hashed at most once per request.
 */
#include "news/news_images.hpp"

#include <fmt/format.h>

#include <limits>

#include "catalog/grammar.hpp"
#include "crypto/sha256.hpp"
#include "log/log.hpp"
#include "news/news_items.hpp"
#include "platform/path_parts.hpp"
#include "text/utf8.hpp"

namespace launcher_core::news {

namespace {

using protocol::CoreError;

void warn(std::string_view message, std::vector<log::Field> fields) {
  log::warn(kNewsLogTarget, message, std::move(fields));
}

std::string images_dir(std::string_view news_dir, std::string_view game) {
  return fmt::format("{}/{}/images", news_dir, game);
}

// Removes one file by path, never a directory (a subdirectory planted in
// `images` stays and its removal is reported).
platform::IoResult<void> remove_file(platform::FileSystem& files, const std::string& path) {
  const auto [parent, name] = platform::split_path(path);
  auto dir = files.open_directory(parent);
  if (!dir) return std::unexpected(dir.error());
  return (*dir)->unlink(name);
}

// Only a `GuardedFetcher` uses the network, with a per-chunk deadline. Any other source must hold
// the overlay pointer, because `std::get` throws on `monostate`; `news_image_pass` skips that case
// before it calls here.
std::expected<std::string, CoreError> fetch_image(const ImageSource& source, const std::string& url) {
  if (const auto* fetcher = std::get_if<network::GuardedFetcher>(&source)) {
    return news_fetch_bounded(*fetcher, url, kImageBound, network::BodyDeadline::per_chunk);
  }
  std::string buffer;
  const auto* overlay = std::get<const network::OverlayArtifactSource*>(source);
  // The bounded sink fails the read once the buffer would grow past `kImageBound`, so an oversized
  // overlay file is refused rather than truncated.
  if (auto read = overlay->stream_to_sink(url, bounded_document_sink(buffer, url, kImageBound)); !read) {
    return std::unexpected(read.error());
  }
  return buffer;
}

// A fetch is due when there is no download record, no valid cached copy, or the item changed.
// Otherwise it is due when the last download lies in the future or is at least `kImageRefreshAge`
// old: with t=1000, now=605800 gives 604800, so a fetch is due; now=605799 gives none.
bool fetch_due(const NewsImageRefs& refs, const std::string& digest, bool valid_copy, bool changed, std::uint64_t now) {
  auto downloaded = refs.downloaded.find(digest);
  if (downloaded == refs.downloaded.end() || !valid_copy || changed) return true;
  const std::uint64_t t = downloaded->second;
  // `t > now` is tested first so that the unsigned subtraction cannot wrap.
  return t > now || now - t >= kImageRefreshAge;
}

void prune_references(platform::FileSystem& files, std::string_view news_dir, std::string_view game,
                      NewsImageRefs& refs, std::uint64_t now) {
  for (auto it = refs.refs.begin(); it != refs.refs.end();) {
    auto path = news_image_path(news_dir, game, it->first);
    // A digest that yields no valid path is dropped from `refs`, and nothing on disk is touched.
    if (!path) {
      it = refs.refs.erase(it);
      continue;
    }
    // A reference stays while it is no more than `kImageRetention` old: referenced at 0, it is
    // kept at now=2,592,000 and pruned at 2,592,001. A reference time in the future fails `now >=
    // it->second` and is pruned.
    if (now >= it->second && now - it->second <= kImageRetention) {
      ++it;
      continue;
    }
    // A failed removal only warns. The reference is still erased, so the file becomes untracked
    // and is later judged by its modification time.
    if (auto removed = remove_file(files, *path); !removed) {
      warn("could not prune cached news image", {{"path", *path}, {"error", removed.error().message()}});
    }
    it = refs.refs.erase(it);
  }
  // Download records of digests that no longer have a reference are dropped, which keeps
  // `downloaded` a subset of `refs`.
  std::erase_if(refs.downloaded, [&](const auto& entry) { return !refs.refs.contains(entry.first); });
}

void prune_untracked_files(platform::FileSystem& files, std::string_view news_dir, std::string_view game,
                           NewsImageRefs& refs, std::uint64_t now) {
  const std::string dir_path = images_dir(news_dir, game);
  auto dir = files.open_directory(dir_path);
  auto names = dir ? (*dir)->list() : platform::IoResult<std::vector<std::string>>(std::unexpected(dir.error()));
  if (!names) {
    warn("could not inspect cached news images", {{"path", dir_path}, {"error", names.error().message()}});
    return;
  }
  for (const std::string& raw : *names) {
    // Names are compared with `refs` in lossy UTF-8 form, while `stat` and `unlink` use the raw
    // bytes.
    const std::string name = text::utf8_lossy(raw);
    // Tracked files were already judged by `prune_references`.
    if (refs.refs.contains(name)) continue;
    const std::string path = fmt::format("{}/{}", dir_path, raw);
    auto info = (*dir)->stat(raw);
    if (!info) {
      warn("could not inspect cached news image entry", {{"error", info.error().message()}});
      continue;
    }
    auto remove = [&](std::string_view failure_message) {
      if (auto removed = (*dir)->unlink(raw); !removed) {
        warn(failure_message, {{"path", path}, {"error", removed.error().message()}});
      }
    };
    // A modification time before the epoch cannot be aged, so the file is removed.
    if (info->modified_unix_seconds < 0) {
      warn("cached news image has an invalid modification time",
           {{"path", path}, {"error", "modification time before the Unix epoch"}});
      remove("could not remove invalid cached news image");
      continue;
    }
    const auto modified = static_cast<std::uint64_t>(info->modified_unix_seconds);
    // A past modification time removes the file only once it is more than `kImageRetention` old.
    if (now >= modified) {
      if (now - modified > kImageRetention) remove("could not prune untracked cached news image");
      continue;
    }
    // Written in the future: adopt a well-named file, drop anything else.
    if (catalog::is_sha256_hex(name)) {
      // The file is adopted with `now` as its reference time, so it gets a full retention period.
      refs.refs[name] = now;
    } else {
      remove("could not prune untracked cached news image");
    }
  }
}

}  // namespace

// A read failure counts as no cached copy (a warning and `nullopt`); only a path error propagates.
// A file whose hash differs from `digest` is deleted, so the next pass refetches it.
NewsResult<std::optional<std::string>> news_image_cached(platform::FileSystem& files, std::string_view news_dir,
                                                         std::string_view game, std::string_view digest) {
  auto path = news_image_path(news_dir, game, digest);
  if (!path) return std::unexpected(path.error());
  auto bytes = news_file_read(files, *path, kImageBound);
  if (!bytes) {
    warn("cached news image is unavailable", {{"path", *path}, {"error", bytes.error().message()}});
    return std::nullopt;
  }
  if (crypto::sha256_hex(*bytes) == digest) return std::optional<std::string>(*path);
  if (auto removed = remove_file(files, *path); !removed) {
    warn("could not remove invalid cached news image", {{"path", *path}, {"error", removed.error().message()}});
  }
  return std::nullopt;
}

NewsResult<bool> news_image_store(platform::FileSystem& files, std::string_view news_dir, std::string_view game,
                                  std::string_view digest, std::string_view bytes) {
  auto path = news_image_path(news_dir, game, digest);
  if (!path) return std::unexpected(path.error());
  // The existing copy is checked first, so a valid file is never rewritten; an invalid one has
  // already been removed by this check when the commit runs.
  auto cached = news_image_cached(files, news_dir, game, digest);
  if (!cached) return std::unexpected(cached.error());
  if (*cached) return false;
  if (auto committed = news_file_commit(files, *path, bytes, "news image"); !committed) {
    return std::unexpected(committed.error());
  }
  return true;
}

void news_images_prune(platform::FileSystem& files, std::string_view news_dir, std::string_view game,
                       NewsImageRefs& refs, std::uint64_t now) {
  // References are pruned before the sweep so that the sweep's adoptions of future-dated files are
  // not judged in the same call.
  prune_references(files, news_dir, game, refs, now);
  prune_untracked_files(files, news_dir, game, refs, now);
}

NewsResult<ImagePassResult> news_image_pass(const ImagePassInputs& in) {
  ImagePassResult result{news_image_refs_load(in.files, in.news_dir, in.game), 0};
  // Holds the digests stored in this pass, so that items sharing an image cause only one fetch.
  std::set<std::string> stored;
  for (const catalog::NewsPublishItem& item : in.accepted) {
    if (!item.image_url || !item.image_sha256) continue;
    const std::string& url = *item.image_url;
    const std::string& digest = *item.image_sha256;
    // Every referenced digest is refreshed here, even when the fetch is later skipped or fails, so
    // its file survives the prune.
    result.refs.refs[digest] = in.now;
    if (stored.contains(digest)) continue;
    auto cached = news_image_cached(in.files, in.news_dir, in.game, digest);
    // Only a cache-check error (an invalid path) aborts the whole pass; every other image problem
    // is logged and skipped.
    if (!cached) return std::unexpected(cached.error());
    auto previous = in.previous.find(item.id);
    const bool changed = news_item_changed(previous == in.previous.end() ? nullptr : &previous->second, item);
    // Erasing the download record means a failed fetch below leaves it absent, so the next pass
    // tries again.
    if (changed) result.refs.downloaded.erase(digest);
    if (!fetch_due(result.refs, digest, cached->has_value(), changed, in.now)) continue;
    // With no source the pass only refreshes references and prunes.
    if (std::holds_alternative<std::monostate>(in.source)) continue;
    auto bytes = fetch_image(in.source, url);
    if (!bytes) {
      warn("could not fetch optional news image",
           {{"game", in.game}, {"digest", digest}, {"url", url}, {"error", bytes.error().display()}});
      continue;
    }
    if (crypto::sha256_hex(*bytes) != digest) {
      warn("news image digest mismatch", {{"game", in.game}, {"digest", digest}, {"url", url}});
      continue;
    }
    auto written = news_image_store(in.files, in.news_dir, in.game, digest, *bytes);
    if (!written) {
      warn("could not cache optional news image",
           {{"game", in.game}, {"digest", digest}, {"error", written.error().display()}});
      continue;
    }
    // Only new writes are counted. The download time is recorded even when a valid copy was
    // already present.
    if (*written) ++result.images;
    result.refs.downloaded[digest] = in.now;
    stored.insert(digest);
  }
  // The prune runs after all references are refreshed, so this pass's images are protected.
  news_images_prune(in.files, in.news_dir, in.game, result.refs, in.now);
  return result;
}

NewsResult<protocol::NewsItem> news_item_from_cache(platform::FileSystem& files, std::string_view news_dir,
                                                    const catalog::NewsPublishItem& item, ImageMemo& memo) {
  std::optional<std::string> cached_path;
  if (item.image_sha256) {
    auto key = std::make_pair(item.game, *item.image_sha256);
    auto found = memo.find(key);
    if (found == memo.end()) {
      auto cached = news_image_cached(files, news_dir, item.game, *item.image_sha256);
      if (!cached) return std::unexpected(cached.error());
      std::optional<std::string> text;
      // The path is stored in lossy UTF-8, and a miss is memoized as an empty optional as well.
      if (*cached) text = text::utf8_lossy(**cached);
      found = memo.emplace(std::move(key), std::move(text)).first;
    }
    cached_path = found->second;
  }
  protocol::NewsItem out;
  out.id = item.id;
  out.game = item.game;
  out.kind = item.kind;
  out.title = item.title;
  out.summary = item.summary;
  // The digest and path are set only when a valid cached file exists; otherwise the item is
  // returned without an image.
  if (cached_path) {
    out.image_digest = item.image_sha256;
    out.image_cache_path = std::move(cached_path);
  }
  // The time is clamped to the int64 maximum: 2^64-1 becomes 9223372036854775807.
  out.published_at =
      static_cast<std::int64_t>(std::min<std::uint64_t>(item.published_at, std::numeric_limits<std::int64_t>::max()));
  out.link = item.link.value_or("");
  return out;
}

}  // namespace launcher_core::news
