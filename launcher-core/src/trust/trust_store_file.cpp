#include "trust/trust_store_file.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

#include "platform/current_process.hpp"
#include "platform/durable_write.hpp"

namespace launcher_core::trust {

namespace {

// A path split into the directory to open and the entry in it.
struct SplitPath {
  std::string dir;
  std::string name;
};

SplitPath split_path(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return {".", std::string(path)};
  return {slash == 0 ? std::string("/") : std::string(path.substr(0, slash)), std::string(path.substr(slash + 1))};
}

TrustError read_failure(const platform::IoError& error) {
  if (error.not_found()) return TrustError::NoTrustAnchor{};
  return TrustError::TrustStoreUnavailable{fmt::format("trust store read failed: {}", error.message())};
}

TrustError oversize(std::uint64_t size) {
  return TrustError::TrustStoreUnavailable{
      fmt::format("trust store of {} bytes exceeds the {} byte limit", size, kTrustStoreByteLimit)};
}

// The file's bytes, bounded before they are loaded: the size from fstat of
// the open handle first, then a read that stops one byte past the bound
// should the file have grown in between.
TrustResult<std::string> read_bounded(platform::FileSystem& fs, const SplitPath& where) {
  auto dir = fs.open_directory(where.dir);
  if (!dir) return trust_refuse(read_failure(dir.error()));
  auto file = (*dir)->open_file(where.name, platform::FileAccess::read);
  if (!file) return trust_refuse(read_failure(file.error()));
  auto info = (*file)->stat();
  if (!info) return trust_refuse(read_failure(info.error()));
  if (info->size > kTrustStoreByteLimit) return trust_refuse(oversize(info->size));
  auto bytes = platform::read_all(**file, kTrustStoreByteLimit);
  if (!bytes) {
    auto grown = (*file)->stat();
    if (grown && grown->size > kTrustStoreByteLimit) return trust_refuse(oversize(grown->size));
    return trust_refuse(read_failure(bytes.error()));
  }
  return std::move(*bytes);
}

std::string temp_base_name(std::string_view path, const platform::Clock& clock) {
  std::string base = split_path(path).name;
  if (base.empty()) base = kTrustStoreFileName;
  const auto since_epoch = clock.now_system().time_since_epoch();
  const auto nanos =
      std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
  return fmt::format("{}.tmp.{}-{}", base, platform::current_process_id(), nanos);
}

TrustError persist_failure(std::string_view step, const platform::IoError& error) {
  return TrustError::TrustStoreUnavailable{fmt::format("trust store {} failed: {}", step, error.message())};
}

// Every byte into the freshly created temporary file, then closed: the
// close reports what a delayed write-back may still fail on.
platform::IoResult<void> stage(platform::WritableFile& file, std::string_view bytes) {
  if (auto ok = platform::write_all(file, bytes); !ok) return ok;
  return file.close();
}

}  // namespace

TrustResult<LoadedTrustStore> trust_store_load(platform::FileSystem& fs, std::string_view data_root) {
  std::string path(data_root);
  if (!path.empty() && path.back() != '/') path += '/';
  path += kTrustStoreFileName;
  auto store = trust_store_read_file(fs, path);
  if (!store) return trust_refuse(std::move(store.error()));
  return LoadedTrustStore{std::move(*store), std::move(path)};
}

TrustResult<PersistedTrustStore> trust_store_read_file(platform::FileSystem& fs, std::string_view path) {
  auto bytes = read_bounded(fs, split_path(path));
  if (!bytes) return trust_refuse(std::move(bytes.error()));
  return trust_store_parse(*bytes);
}

TrustResult<PersistedTrustStore> trust_store_parse(std::string_view bytes) {
  if (bytes.size() > kTrustStoreByteLimit) return trust_refuse(oversize(bytes.size()));
  auto store = deserialize_persisted_trust_store(bytes);
  if (!store) return store_unavailable("trust store is corrupt or has an unknown schema");
  if (store->schema != 1) return store_unavailable("trust store has an unknown schema version");
  const TrustAnchor& anchor = store->anchor;
  if (!trust_anchor_new(anchor.key_id, anchor.public_key_hex, anchor.version)) {
    return store_unavailable("trust store anchor is invalid");
  }
  return std::move(*store);
}

std::string trust_temp_file_name(std::string_view path, const platform::Clock& clock) {
  const auto slash = path.rfind('/');
  const std::string base = temp_base_name(path, clock);
  if (slash == std::string_view::npos) return base;
  return std::string(path.substr(0, slash + 1)) + base;
}

TrustStatus trust_store_persist(platform::FileSystem& fs, const PersistedTrustStore& store, std::string_view path,
                                const platform::Clock& clock) {
  const std::string bytes = serialize_persisted_trust_store(store);
  const SplitPath where = split_path(path);

  // Unchanged contents are not written again: no write, no sync, no rename,
  // so a check that raised nothing leaves the file and its time alone. A
  // failed read only means there is something to write.
  if (auto current = read_bounded(fs, where); current && *current == bytes) return {};

  auto dir = fs.open_directory(where.dir);
  if (!dir) return trust_refuse(persist_failure("stage", dir.error()));
  const std::string temp = temp_base_name(path, clock);
  const auto discard = [&] { (void)(*dir)->unlink(temp); };

  // Created exclusively: a file already under this name is someone else's
  // and is left alone.
  auto file = (*dir)->create_file(temp);
  if (!file) return trust_refuse(persist_failure("stage", file.error()));
  if (auto ok = stage(**file, bytes); !ok) {
    file->reset();
    discard();
    return trust_refuse(persist_failure("stage", ok.error()));
  }
  file->reset();

  // Synced through a second handle, as the file was closed after staging.
  auto reopened = (*dir)->open_file(temp, platform::FileAccess::write);
  auto synced = reopened ? (*reopened)->sync() : platform::IoResult<void>(std::unexpected(reopened.error()));
  if (reopened) reopened->reset();
  if (!synced) {
    discard();
    return trust_refuse(persist_failure("file sync", synced.error()));
  }

  // Renamed over the store, then the directory synced, as every record is
  // published: until the directory is synced a power cut may bring back
  // the old store, and with it a floor that a later check raised.
  if (auto ok = platform::publish_durable_temp(**dir, temp, where.name); !ok) {
    return trust_refuse(persist_failure("commit", ok.error()));
  }
  return {};
}

}  // namespace launcher_core::trust
