#include "migrate/migration_staging.hpp"

#include <fmt/format.h>

#include <atomic>
#include <initializer_list>
#include <optional>
#include <utility>

#include "cap_dir/cap_bind.hpp"
#include "cap_dir/cap_move.hpp"
#include "cap_dir/cap_open.hpp"
#include "cap_dir/cap_remove.hpp"
#include "cap_dir/cap_walk.hpp"
#include "install/install_store.hpp"
#include "migrate/unfollowed_path.hpp"
#include "platform/current_process.hpp"
#include "stored_files/file_digest.hpp"

namespace launcher_core::migrate {
namespace {

constexpr std::size_t kPathComponentLimit = 256;
// Names an incoming copy tries before it gives up.
constexpr int kIncomingNameAttempts = 32;

std::string staging_path(const std::string& data_root, std::string_view game, std::string_view channel,
                         std::string_view digest) {
  std::string path = data_root;
  if (path.empty() || path.back() != '/') path += '/';
  return fmt::format("{}{}/{}/{}/{}", path, kMigrationStagingDir, game, channel, digest);
}

// "~incoming.<pid>.<n>": "~" is outside the names a manifest may give its
// artifacts, so no artifact can be taken for an interrupted copy.
std::string incoming_name() {
  static std::atomic<std::uint64_t> counter{0};
  return fmt::format("~incoming.{}.{}", platform::current_process_id(), counter++);
}

// The directory `names` name below the data root, opened one name at a
// time without creating or following anything.
platform::IoResult<cap_dir::CapDir> open_existing(platform::FileSystem& fs, const std::string& data_root,
                                                  std::initializer_list<std::string_view> names) {
  auto dir = install::bind_directory(fs, data_root);
  for (std::string_view name : names) {
    if (!dir) break;
    dir = cap_dir::cap_open_child_dir(*dir, name);
  }
  return dir;
}

}  // namespace

bool is_safe_path_component(std::string_view text) {
  if (text.empty() || text.size() > kPathComponentLimit) return false;
  if (text == "." || text == "..") return false;
  return text.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::expected<cap_dir::CapDir, protocol::CoreError> migration_staging_bind(platform::FileSystem& fs,
                                                                           const std::string& data_root,
                                                                           std::string_view game,
                                                                           std::string_view channel,
                                                                           std::string_view digest) {
  if (!is_safe_path_component(game) || !is_safe_path_component(channel)) {
    return protocol::io_failure("migration staging game/channel refused");
  }
  if (!install::is_manifest_digest(digest)) return protocol::io_failure("migration staging digest refused");
  const std::string path = staging_path(data_root, game, channel, digest);
  if (auto info = stat_unfollowed(fs, path); info) {
    if (info->kind != platform::EntryKind::directory) {
      return protocol::io_failure(fmt::format("refusing linked migration staging directory at {}", path));
    }
  } else if (!info.error().not_found()) {
    return migration_io_failure("migration staging directory unreadable", info.error());
  }
  // The data root is the operator's path; below it every name is opened
  // (or made) without following a link.
  auto dir = install::bind_directory(fs, data_root);
  for (std::string_view name : {kMigrationStagingDir, game, channel, digest}) {
    if (!dir) break;
    dir = cap_dir::cap_open_or_create_dir(*dir, name);
  }
  if (!dir) return migration_io_failure("migration staging directory refused", dir.error());
  if (auto same = cap_dir::cap_check_binding(*dir); !same) {
    return migration_io_failure("migration staging directory rebound", same.error());
  }
  return std::move(*dir);
}

struct IncomingCopy::Place {
  const cap_dir::CapDir* dir;
  std::string name;
};

IncomingCopy::IncomingCopy(std::unique_ptr<Place> place, std::unique_ptr<platform::WritableFile> file)
    : place_(std::move(place)), file_(std::move(file)) {}
IncomingCopy::IncomingCopy(IncomingCopy&&) noexcept = default;
IncomingCopy& IncomingCopy::operator=(IncomingCopy&&) noexcept = default;

IncomingCopy::~IncomingCopy() {
  if (!place_) return;
  if (file_) (void)file_->close();
  // Best effort: a leftover is never mistaken for a staged copy, and goes
  // with the staging directory.
  (void)place_->dir->handle().unlink(place_->name);
}

std::expected<IncomingCopy, protocol::CoreError> IncomingCopy::create(const cap_dir::CapDir& staging) {
  // A name taken already (a leftover of this process id's earlier life)
  // is passed over.
  for (int attempt = 0;; ++attempt) {
    std::string name = incoming_name();
    auto file = staging.handle().create_file(name, platform::kPrivateFileMode);
    if (file) return IncomingCopy(std::make_unique<Place>(Place{&staging, std::move(name)}), std::move(*file));
    if (file.error().kind() != platform::IoKind::already_exists || attempt + 1 == kIncomingNameAttempts) {
      return migration_io_failure("migration staged copy refused", file.error());
    }
  }
}

std::expected<void, protocol::CoreError> IncomingCopy::finish() {
  if (auto synced = file_->sync(); !synced)
    return migration_io_failure("migration staged copy not durable", synced.error());
  auto info = file_->stat();
  if (!info) return migration_io_failure("migration staged copy not durable", info.error());
  identity_ = install::FileIdentity::of(*info);
  auto closed = file_->close();
  file_.reset();
  if (!closed) return migration_io_failure("migration staged copy not durable", closed.error());
  return {};
}

StagedCopyCheck staged_copy_check(const cap_dir::CapDir& staging, std::string_view rel, std::string_view sha256,
                                  std::uint64_t size) {
  auto file = cap_dir::cap_open_regular_file(staging, rel, platform::FileAccess::read);
  if (!file) {
    if (file.error().not_found()) return {StagedCopyState::absent, {}};
    return {StagedCopyState::refused, std::move(file.error())};
  }
  auto info = (*file)->stat();
  if (!info) return {StagedCopyState::differs, {}};
  auto seen = stored_files::hash_open_file(**file, size);
  if (seen && seen->size == size && seen->digest == sha256) {
    return {StagedCopyState::verified, {}, install::FileIdentity::of(*info)};
  }
  return {StagedCopyState::differs, {}};
}

std::expected<install::FileIdentity, protocol::CoreError> stage_copy(const cap_dir::FolderEntry& at,
                                                                     IncomingCopy& incoming, std::string_view sha256,
                                                                     std::uint64_t size, bool last_use) {
  const StagedCopyCheck present = staged_copy_check(*at.folder, at.name, sha256, size);
  if (present.state == StagedCopyState::verified) return present.identity;
  if (present.state == StagedCopyState::refused)
    return migration_io_failure("migration staged copy tampered", present.refusal);

  // The bytes to rename over the copy's name: the incoming file itself the
  // last time it serves, else a copy of it.
  std::optional<IncomingCopy> spare;
  IncomingCopy* moving = &incoming;
  if (!last_use) {
    const cap_dir::CapDir& staging = *incoming.place_->dir;
    auto copy = IncomingCopy::create(staging);
    if (!copy) return std::unexpected(std::move(copy.error()));
    auto source = cap_dir::cap_open_regular_file(staging, incoming.place_->name, platform::FileAccess::read);
    if (!source) return migration_io_failure("migration staged copy not durable", source.error());
    auto copied = stored_files::hash_open_file(**source, size, &copy->file());
    if (!copied) return migration_io_failure("migration staged copy not durable", copied.error().error);
    // The copy's identity will vouch for these bytes: they must be the ones
    // hashed as they came from the home.
    if (copied->size != size || copied->digest != sha256) {
      return protocol::io_failure(
          fmt::format("migration staged copy not durable: {} changed in staging", at.folder->child_path(at.name)));
    }
    if (auto done = copy->finish(); !done) return std::unexpected(std::move(done.error()));
    spare.emplace(std::move(*copy));
    moving = &*spare;
  }
  // Its bytes were synced through the handle that wrote them; the rename
  // is made durable with the rest of the staging (migration_staging_sync).
  const auto& from = *moving->place_;
  auto moved = cap_dir::cap_move_file(*from.dir, from.name, *at.folder, at.name, platform::Overwrite::yes,
                                      cap_dir::AfterMove::nothing);
  if (!moved) return migration_io_failure("migration staged copy not durable", moved.error());
  moving->place_.reset();
  return moving->identity();
}

std::expected<void, protocol::CoreError> migration_staging_sync(const cap_dir::CapDir& staging) {
  if (auto synced = cap_dir::cap_sync_tree(staging); !synced) {
    return migration_io_failure("migration staged copy not durable", synced.error());
  }
  return {};
}

std::optional<cap_dir::CapDir> migration_staging_find(platform::FileSystem& fs, const std::string& data_root,
                                                      std::string_view game, std::string_view channel,
                                                      std::string_view digest) {
  if (!is_safe_path_component(game) || !is_safe_path_component(channel) || !install::is_manifest_digest(digest)) {
    return std::nullopt;
  }
  auto dir = open_existing(fs, data_root, {kMigrationStagingDir, game, channel, digest});
  if (!dir) return std::nullopt;
  return std::move(*dir);
}

bool staged_copy_sized(const cap_dir::CapDir& staging, std::string_view rel, std::uint64_t size) {
  auto file = cap_dir::cap_open_regular_file(staging, rel, platform::FileAccess::read);
  if (!file) return false;
  auto info = (*file)->stat();
  return info && info->size == size;
}

platform::IoResult<void> migration_staging_remove(platform::FileSystem& fs, const std::string& data_root,
                                                  std::string_view game, std::string_view channel,
                                                  std::string_view digest) {
  auto dir = open_existing(fs, data_root, {kMigrationStagingDir, game, channel});
  if (!dir) {
    if (dir.error().not_found()) return {};
    return std::unexpected(dir.error());
  }
  return cap_dir::cap_remove_child(*dir, digest);
}

}  // namespace launcher_core::migrate
