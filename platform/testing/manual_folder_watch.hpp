#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/folder_watch.hpp"

namespace platform {

// A folder watch a test drives: `change()` makes its descriptor readable
// as a real change would, `take_changes` drains it. The watcher it hands
// out records the folders asked for; `refuse` makes it fail instead, as a
// system out of watches would.
class ManualFolderWatch final : public FolderWatch {
 public:
  ManualFolderWatch();
  ~ManualFolderWatch() override;
  ManualFolderWatch(const ManualFolderWatch&) = delete;
  ManualFolderWatch& operator=(const ManualFolderWatch&) = delete;

  int readable_descriptor() const override { return read_end_; }
  IoResult<bool> take_changes() override;

  // Any thread may call it.
  void change();

 private:
  int read_end_ = -1;
  int write_end_ = -1;
};

// Hands out watches a test can reach; each call makes a fresh one. It
// must outlive every watcher it hands out.
class ManualFolderWatcher {
 public:
  [[nodiscard]] FolderWatcher watcher();
  // Makes the last watch handed out readable; false when none was.
  bool change();
  [[nodiscard]] std::vector<std::string> folders() const;
  // Watches asked for from now on fail (ENOSPC, the system's word for
  // spent watch limits).
  bool refuse = false;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> folders_;
  ManualFolderWatch* last_ = nullptr;  // owned by whoever asked for it
};

}  // namespace platform
