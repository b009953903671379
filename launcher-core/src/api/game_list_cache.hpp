#pragma once
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "api/folder_reads.hpp"
#include "platform/folder_watch.hpp"
#include "protocol/core_error.hpp"
#include "protocol/games_contract.hpp"

// The owner's game list kept between requests while nothing it was read
// from changed: each folder the listing reads is watched before it is read,
// and a request asks the watch's queue (one system call) instead of
// reading the folders again. A change is queued by the very call that
// makes it, so one made before a request reached the owner is always seen
// by that request; a listing read while a change came is read again by the
// next one.
namespace launcher_core::api {

class GameListCache {
 public:
  using Listing = std::function<std::expected<protocol::ListGamesResponse, protocol::CoreError>(FolderReads&)>;

  // `watcher` starts the watch of the data root and the folders above it;
  // none keeps nothing, and every request lists afresh.
  explicit GameListCache(platform::FolderWatcher watcher) : watcher_(std::move(watcher)) {}

  // The kept list when no change came since it was listed; else `list`'s
  // answer for the data root `root`, kept when it succeeded and was sure.
  // Requests on any thread; one lists while the others wait for it.
  [[nodiscard]] std::expected<protocol::ListGamesResponse, protocol::CoreError> answer(const std::string& root,
                                                                                       const Listing& list);

 private:
  const platform::FolderWatcher watcher_;
  std::mutex mutex_;
  std::unique_ptr<platform::FolderWatch> watch_;
  std::optional<protocol::ListGamesResponse> kept_;
};

}  // namespace launcher_core::api
