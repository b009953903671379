/*
 * Answers from the kept list while the watch reports no change; otherwise it drops the list and
 * the watch, lists afresh under a newly started watch, and keeps the answer only when it succeeded
 * and every read was sure.
 */
#include "api/game_list_cache.hpp"

namespace launcher_core::api {

std::expected<protocol::ListGamesResponse, protocol::CoreError> GameListCache::answer(const std::string& root,
                                                                                      const Listing& list) {
  std::lock_guard lock(mutex_);
  if (kept_) {
    // A failed take_changes also falls through to a fresh listing, as does any reported change.
    auto changed = watch_->take_changes();
    if (changed && !*changed) return *kept_;
  }
  kept_.reset();
  watch_.reset();
  std::unique_ptr<platform::FolderWatch> watch;
  if (watcher_) {
    if (auto started = watcher_(root)) watch = std::move(*started);
  }
  if (!watch) {
    FolderReads unwatched;
    return list(unwatched);
  }
  FolderReads reads(*watch);
  // The checker's state is a file of the root itself, which may be
  // rewritten in place.
  reads.before_reading(root, platform::FolderWatch::Changes::entries_and_contents);
  auto listed = list(reads);
  if (listed && reads.sure()) {
    kept_ = *listed;
    watch_ = std::move(watch);
  }
  return listed;
}

}  // namespace launcher_core::api
