#include "migrate/migration_staging.hpp"

#include <fmt/format.h>

#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "cap_dir/cap_bind.hpp"
#include "cap_dir/cap_move.hpp"
#include "cap_dir/cap_open.hpp"
#include "cap_dir/cap_remove.hpp"
#include "cap_dir/cap_walk.hpp"
#include "install/install_store.hpp"
#include "log/log.hpp"
#include "migrate/migrate_log.hpp"
#include "migrate/unfollowed_path.hpp"
#include "platform/current_process.hpp"
#include "stored_files/file_digest.hpp"
#include "text/decimal.hpp"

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
constexpr std::string_view kIncomingPrefix = "~incoming.";

std::string incoming_name(std::uint64_t pid, std::uint64_t counter) {
  return fmt::format("{}{}.{}", kIncomingPrefix, pid, counter);
}

// The counters of this process's incoming copies: the next one to draw,
// and those whose copy is still on its way. They are the process's, as
// the pid in the names is.
struct IncomingCounters {
  std::mutex mutex;
  std::uint64_t next = 0;
  std::set<std::uint64_t> in_flight;
};

IncomingCounters& incoming_counters() {
  static IncomingCounters counters;
  return counters;
}

// Whether the copy `name` names is one no running migration uses: one of
// another process, or of this one whose `IncomingCopy` is gone. Only a
// name exactly as an incoming copy is written counts.
bool incoming_copy_left(std::string_view name) {
  if (!name.starts_with(kIncomingPrefix)) return false;
  const std::string_view rest = name.substr(kIncomingPrefix.size());
  const auto dot = rest.find('.');
  if (dot == std::string_view::npos) return false;
  const auto pid = text::parse_decimal<std::uint64_t>(rest.substr(0, dot));
  const auto counter = text::parse_decimal<std::uint64_t>(rest.substr(dot + 1));
  if (!pid || !counter || incoming_name(*pid, *counter) != name) return false;
  if (*pid != platform::current_process_id()) return true;
  auto& counters = incoming_counters();
  std::lock_guard lock(counters.mutex);
  return !counters.in_flight.contains(*counter);
}

// The plain directory `name` in `parent`; none when nothing, or something
// else (a link, a file), is there.
platform::IoResult<std::optional<cap_dir::CapDir>> plain_child_dir(const cap_dir::CapDir& parent,
                                                                   std::string_view name) {
  auto kind = cap_dir::cap_entry_kind(parent, name);
  if (!kind) {
    if (kind.error().not_found()) return std::nullopt;
    return std::unexpected(std::move(kind.error()));
  }
  if (*kind != cap_dir::EntryKind::Dir) return std::nullopt;
  auto dir = cap_dir::cap_open_dir_nofollow(parent, name);
  if (!dir) {
    if (dir.error().not_found()) return std::nullopt;
    return std::unexpected(std::move(dir.error()));
  }
  return std::optional(std::move(*dir));
}

// The names in `dir`; none when it went meanwhile.
platform::IoResult<std::vector<std::string>> names_in(const cap_dir::CapDir& dir) {
  auto names = cap_dir::cap_list_names(dir);
  if (!names && names.error().not_found()) return std::vector<std::string>{};
  return names;
}

// An incoming copy that no running migration uses, in its release's staging.
struct LeftCopy {
  std::shared_ptr<const cap_dir::CapDir> staging;
  std::string name;
};

// The copies no running migration uses in every release's staging below
// `top` (`migration-staging`): <game>/<channel>/<manifest digest>/.
platform::IoResult<std::vector<LeftCopy>> left_copies(cap_dir::CapDir top) {
  std::vector<cap_dir::CapDir> dirs;
  dirs.push_back(std::move(top));
  for (int depth = 0; depth < 3; ++depth) {
    std::vector<cap_dir::CapDir> below;
    for (const cap_dir::CapDir& dir : dirs) {
      auto names = names_in(dir);
      if (!names) return std::unexpected(std::move(names.error()));
      for (const std::string& name : *names) {
        auto child = plain_child_dir(dir, name);
        if (!child) return std::unexpected(std::move(child.error()));
        if (*child) below.push_back(std::move(**child));
      }
    }
    dirs = std::move(below);
  }
  std::vector<LeftCopy> left;
  for (cap_dir::CapDir& dir : dirs) {
    auto names = names_in(dir);
    if (!names) return std::unexpected(std::move(names.error()));
    auto staging = std::make_shared<const cap_dir::CapDir>(std::move(dir));
    for (std::string& name : *names) {
      if (!incoming_copy_left(name)) continue;
      auto kind = cap_dir::cap_entry_kind(*staging, name);
      if (!kind) {
        if (kind.error().not_found()) continue;
        return std::unexpected(std::move(kind.error()));
      }
      if (*kind != cap_dir::EntryKind::Dir) left.push_back({staging, std::move(name)});
    }
  }
  return left;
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

// Where an incoming copy lies; its counter counts as on its way while this
// lives.
struct IncomingCopy::Place {
  explicit Place(const cap_dir::CapDir& staging) : dir(&staging) {
    auto& counters = incoming_counters();
    std::lock_guard lock(counters.mutex);
    counter = counters.next++;
    counters.in_flight.insert(counter);
    name = incoming_name(platform::current_process_id(), counter);
  }
  ~Place() {
    auto& counters = incoming_counters();
    std::lock_guard lock(counters.mutex);
    counters.in_flight.erase(counter);
  }
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;

  const cap_dir::CapDir* dir;
  std::uint64_t counter = 0;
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
    auto place = std::make_unique<Place>(staging);
    auto file = staging.handle().create_file(place->name, platform::kPrivateFileMode);
    if (file) return IncomingCopy(std::move(place), std::move(*file));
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

IncomingCopiesReclaim reclaim_incoming_copies(platform::FileSystem& fs, const std::string& data_root) {
  IncomingCopiesReclaim report;
  const auto failed = [&report](const platform::IoError& error) {
    report.failures.push_back(error.message());
    log::warn(kMigrateLogTarget, "migration reclaim left incoming copies for the next pass",
              {{"error", report.failures.back()}});
  };
  auto root = install::bind_directory(fs, data_root);
  if (!root) {
    if (!root.error().not_found()) failed(root.error());
    return report;
  }
  auto top = plain_child_dir(*root, kMigrationStagingDir);
  if (!top) failed(top.error());
  if (!top || !*top) return report;
  // Every look first: what could not be seen might be anything.
  auto left = left_copies(std::move(**top));
  if (!left) {
    failed(left.error());
    return report;
  }
  for (const LeftCopy& copy : *left) {
    auto removed = copy.staging->handle().unlink(copy.name);
    if (removed) {
      report.removed.push_back(copy.staging->child_path(copy.name));
      log::info(kMigrateLogTarget, "reclaimed an incoming copy of a migration cut short",
                {{"path", report.removed.back()}});
    } else if (!removed.error().not_found()) {
      failed(removed.error());
    }
  }
  return report;
}

}  // namespace launcher_core::migrate
