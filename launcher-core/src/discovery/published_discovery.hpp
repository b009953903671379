#pragma once
#include <optional>
#include <string>

#include "discovery/discovery_record.hpp"
#include "discovery/ipc_info.hpp"
#include "platform/file_system.hpp"
#include "platform/random_source.hpp"

namespace launcher_core::discovery {

// A running owner's own discovery record, once published: what it says,
// and its withdrawal, made at most once by whoever comes first (graceful
// shutdown, the drop path, a self-update hand-off) and only while the file
// still carries this owner's epoch. Built by owner start-up and shared by
// the owner and its command context; thread-safe. The file system and the
// random source must outlive it.
class PublishedDiscovery {
 public:
  PublishedDiscovery(platform::FileSystem& fs, platform::RandomSource& random, std::string data_root, IpcInfo info)
      : fs_(fs), random_(random), data_root_(std::move(data_root)), info_(std::move(info)) {}
  PublishedDiscovery(const PublishedDiscovery&) = delete;
  PublishedDiscovery& operator=(const PublishedDiscovery&) = delete;

  [[nodiscard]] const IpcInfo& info() const { return info_; }
  [[nodiscard]] const std::string& data_root() const { return data_root_; }

  // Removes the file (remove_discovery_file_once): the first call only,
  // and only while the file is this owner's.
  void withdraw() { remove_discovery_file_once(fs_, random_, data_root_, removed_, info_.epoch); }

 private:
  platform::FileSystem& fs_;
  platform::RandomSource& random_;
  const std::string data_root_;
  const IpcInfo info_;
  DiscoveryRemovedFlag removed_;
};

}  // namespace launcher_core::discovery
