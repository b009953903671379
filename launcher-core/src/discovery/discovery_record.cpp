#include "discovery/discovery_record.hpp"

#include <fmt/format.h>

#include "platform/owner_only.hpp"
#include "platform/random.hpp"

namespace launcher_core::discovery {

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

namespace {

// The `epoch` of the discovery record stored under `name` in `root`.
std::optional<std::string> epoch_in(platform::Directory& root, std::string_view name) {
  auto content = root.read_file(name, platform::kDefaultReadLimit);
  if (!content) return std::nullopt;
  if (!platform::require_private(content->info, "read", root.child_path(name))) return std::nullopt;
  auto value = json::from_text<json::Value>(content->bytes);
  if (!value) return std::nullopt;
  const json::Value* epoch = value->find("epoch");
  if (!epoch || !epoch->if_string()) return std::nullopt;
  return *epoch->if_string();
}

}  // namespace

std::optional<std::string> read_discovery_epoch(platform::FileSystem& fs, const std::string& dir) {
  auto root = fs.open_directory(dir);
  if (!root) return std::nullopt;
  return epoch_in(**root, kDiscoveryFileName);
}

void remove_discovery_file_once(platform::FileSystem& fs, platform::RandomSource& random, const std::string& data_root,
                                DiscoveryRemovedFlag& flag, const std::string& own_epoch) {
  if (flag.removed.exchange(true)) return;
  auto root = fs.open_directory(data_root);
  if (!root) return;
  // Reading the epoch and then unlinking the name would leave a window in
  // which a successor's fresh record could be removed. The record is moved
  // aside under a name nobody else uses first, so the file judged is the
  // file removed; a record that is not ours goes back, unless a newer one
  // took its name meanwhile (that one is the current record, and the moved
  // one is older still).
  const std::string aside = fmt::format("{}.unpublish.{}", kDiscoveryFileName, platform::uuid_simple(random.uuid_v4()));
  if (!(*root)->move_to(kDiscoveryFileName, **root, aside, platform::Overwrite::no)) return;
  if (epoch_in(**root, aside) == own_epoch) {
    (void)(*root)->unlink(aside);
    return;
  }
  if (!(*root)->move_to(aside, **root, kDiscoveryFileName, platform::Overwrite::no)) (void)(*root)->unlink(aside);
}

}  // namespace launcher_core::discovery
