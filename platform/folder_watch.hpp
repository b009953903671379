#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/io_error.hpp"

namespace platform {

// Says "look again" when something may have changed at or above a folder:
// an entry of the folder created, removed, renamed in or out, or its
// attributes changed; the folder itself removed or moved; a folder above it
// moved or removed. It never says what changed: the caller reads that from
// the paths it cares about. Between changes it costs no wake-up at all, so
// an idle process can wait on it instead of polling.
class FolderWatch {
 public:
  virtual ~FolderWatch() = default;
  // A descriptor that polls readable while a change waits to be taken, for
  // an event loop to wait on. It belongs to the watch: never closed by the
  // waiter, valid while the watch lives.
  [[nodiscard]] virtual int readable_descriptor() const = 0;
  // Takes every change waiting, without blocking: whether there was one.
  // After it the descriptor polls readable again only at the next change.
  [[nodiscard]] virtual IoResult<bool> take_changes() = 0;

  // Which changes of a folder added with `also_watch` count.
  enum class Changes : std::uint8_t {
    entries,               // as the watched folder's: its entries and itself
    entries_and_contents,  // and besides, a write to a file among its entries
  };
  // Watches one more folder through the same descriptor, without the
  // folders above it: `changes` of it say "look again" as well. Watching a
  // folder watched already replaces what counts for it. A folder that is
  // missing or no folder is the error, as are the system's limits spent;
  // a watch that cannot add folders refuses them all.
  [[nodiscard]] virtual IoResult<void> also_watch(const std::string& folder, Changes changes);
};

// Starts watching `folder` (relative paths from the current directory). A
// folder that cannot be watched (missing, not a folder, the system's watch
// limits spent) is the error; a folder above it that cannot be watched is
// left out, its changes then seen only by whoever looks at the paths.
using FolderWatcher = std::function<IoResult<std::unique_ptr<FolderWatch>>(const std::string& folder)>;

// The system's watch (inotify).
[[nodiscard]] IoResult<std::unique_ptr<FolderWatch>> watch_folder(const std::string& folder);

}  // namespace platform
