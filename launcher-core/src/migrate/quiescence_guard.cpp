#include "migrate/quiescence_guard.hpp"

#include <fmt/format.h>

#include "cap_dir/cap_errors.hpp"

namespace launcher_core::migrate {
namespace {

constexpr std::string_view kProfilesDir = "profiles2";
constexpr std::string_view kProfilesLock = "profiles.lck";

protocol::CoreError unavailable(const platform::IoError& error) {
  return protocol::CoreError::Io{fmt::format("migration quiescence guard unavailable: {}", error.message())};
}

// `profiles2` under the root: opened when it is a plain directory, created
// first when missing, refused as anything else.
platform::IoResult<cap_dir::CapDir> open_profiles_dir(const cap_dir::CapDir& root) {
  auto kind = cap_dir::cap_entry_kind(root, kProfilesDir);
  if (!kind) {
    if (!kind.error().not_found()) return std::unexpected(kind.error());
    if (auto made = root.handle().make_dir(kProfilesDir, platform::kPrivateDirMode); !made) {
      return std::unexpected(made.error());
    }
  } else if (*kind != cap_dir::EntryKind::Dir) {
    return std::unexpected(cap_dir::refusing_non_directory_at(root.child_path(kProfilesDir)));
  }
  return cap_dir::cap_open_dir_nofollow(root, kProfilesDir);
}

}  // namespace

QuiescenceGuard::~QuiescenceGuard() {
  // The lock ends before the registration does, so that the next guard of
  // this process never finds the lock still held by this one.
  lock_.reset();
  if (registry_) registry_->release(source_);
}

std::expected<QuiescenceGuard, protocol::CoreError> migration_quiescence_guard(const SourceRootBinding& binding,
                                                                               RunningMigrations& running) {
  const cap_dir::CapDir& root = *binding.root;
  auto info = root.handle().stat_self();
  if (!info) return std::unexpected(unavailable(info.error()));
  const SourceIdentity source{info->device, info->inode};
  if (!running.insert(source)) {
    return std::unexpected(protocol::CoreError::Conflict{fmt::format(
        "migration refused: another migration is already running for this source ({}); retry after it finishes",
        root.path())});
  }
  // From here on the guard owns the registration: a refusal below releases
  // it when the guard goes.
  QuiescenceGuard guard(running, source, nullptr);

  auto profiles = open_profiles_dir(root);
  if (!profiles) return std::unexpected(unavailable(profiles.error()));
  // Created when missing, opened for writing otherwise but never truncated
  // or written: the legacy client keeps opening it as before, and only the
  // lock keeps it out.
  auto lock = profiles->handle().record_lock_file(kProfilesLock, platform::LockCreate::create);
  if (!lock) {
    if (lock.error().contended()) {
      return std::unexpected(protocol::CoreError::Conflict{
          fmt::format("migration refused: legacy client holds the profiles lock for {} ({}); stop legacy clients first",
                      root.path(), "legacy lock holder")});
    }
    return std::unexpected(unavailable(lock.error()));
  }
  guard.lock_ = std::move(*lock);
  return guard;
}

}  // namespace launcher_core::migrate
