#include "owner/discovery_record.hpp"

namespace launcher_core::owner {

std::expected<void, CoreError> publish_discovery(platform::FileSystem& fs, const std::string& data_root,
                                                 const IpcInfo& info) {
  // Writing a described record into memory cannot fail, so publication
  // never fails with Serialization here.
  return publish_discovery_bytes(fs, data_root, encode_ipc_info(info));
}

std::expected<IpcInfo, DiscoveryReadError> read_discovery(platform::FileSystem& fs, const std::string& data_root) {
  auto bytes = read_discovery_bytes(fs, data_root);
  if (!bytes) return std::unexpected(DiscoveryReadError{DiscoveryReadError::Kind::io, bytes.error().message()});
  auto info = decode_ipc_info(*bytes);
  if (!info) {
    return std::unexpected(DiscoveryReadError{DiscoveryReadError::Kind::malformed, info.error().display()});
  }
  return std::move(*info);
}

std::optional<std::string> read_discovery_epoch(platform::FileSystem& fs, const std::string& dir) {
  auto bytes = read_discovery_bytes(fs, dir);
  if (!bytes) return std::nullopt;
  auto value = json::from_text<json::Value>(*bytes);
  if (!value) return std::nullopt;
  const json::Value* epoch = value->find("epoch");
  if (!epoch || !epoch->if_string()) return std::nullopt;
  return *epoch->if_string();
}

void remove_discovery_file_once(platform::FileSystem& fs, const std::string& data_root, DiscoveryRemovedFlag& flag,
                                const std::string& own_epoch) {
  if (flag.removed.exchange(true)) return;
  // A successor can only publish once it holds the owner lock, which this
  // owner gives up after removing its file; the epoch check keeps the
  // self-update path, which removes without that order, from deleting a
  // successor's record.
  if (read_discovery_epoch(fs, data_root) != own_epoch) return;
  auto root = fs.open_directory(data_root);
  if (!root) return;
  (void)(*root)->unlink(kDiscoveryFileName);
}

}  // namespace launcher_core::owner
