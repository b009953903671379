#pragma once
#include <string>

#include "platform/folder_watch.hpp"
#include "platform/io_error.hpp"

namespace launcher_core::api {

// What a listing reads, told as it reads it. Without a watch it is told
// and does nothing; with one, each folder is added to the watch before it is
// read, and a read that failed for a reason no watch reports (descriptors
// or memory spent, an I/O error), or a folder the watch could not take,
// leaves the listing unsure: such a listing is answered but never kept.
class FolderReads {
 public:
  FolderReads() = default;
  explicit FolderReads(platform::FolderWatch& watch) : watch_(&watch) {}

  // Before `folder` (a path) is listed or anything in it read.
  void before_reading(const std::string& folder,
                      platform::FolderWatch::Changes changes = platform::FolderWatch::Changes::entries);
  // A read beneath the watched folders failed: a missing entry, a link or
  // no folder where one was looked for, or one that may not be read, is
  // what the folders hold (and a change to it is reported in the folder
  // above); anything else is not.
  void read_failed(const platform::IoError& error);
  [[nodiscard]] bool sure() const { return sure_; }

 private:
  platform::FolderWatch* watch_ = nullptr;
  bool sure_ = true;
};

}  // namespace launcher_core::api
