#pragma once
#include <expected>
#include <memory>
#include <utility>

#include "migrate/running_migrations.hpp"
#include "migrate/source_root_binding.hpp"
#include "platform/file_system.hpp"
#include "protocol/core_error.hpp"

// Keeps the legacy client and other migrations away from a source while it
// is migrated. The legacy client locks `profiles2/profiles.lck` in its home
// while it runs (a Java `FileChannel.lock`, an fcntl record lock); the
// guard takes that same lock, refusing at once while the client holds it
// and keeping the client from starting until the migration ends, and
// refuses a second migration of the same directory in this process.
namespace launcher_core::migrate {

// Held for the whole migration of one source: the registration and the
// legacy lock. Destroying it ends the lock first (the lock file's handle
// closes), then removes the registration. Moved, never copied.
class QuiescenceGuard {
 public:
  QuiescenceGuard(QuiescenceGuard&& other) noexcept
      : registry_(std::exchange(other.registry_, nullptr)), source_(other.source_), lock_(std::move(other.lock_)) {}
  QuiescenceGuard& operator=(QuiescenceGuard&&) = delete;
  QuiescenceGuard(const QuiescenceGuard&) = delete;
  QuiescenceGuard& operator=(const QuiescenceGuard&) = delete;
  ~QuiescenceGuard();

  [[nodiscard]] SourceIdentity source() const { return source_; }

 private:
  QuiescenceGuard(RunningMigrations& registry, SourceIdentity source, std::unique_ptr<platform::FileLock> lock)
      : registry_(&registry), source_(source), lock_(std::move(lock)) {}

  RunningMigrations* registry_;
  SourceIdentity source_;
  std::unique_ptr<platform::FileLock> lock_;

  friend std::expected<QuiescenceGuard, protocol::CoreError> migration_quiescence_guard(const SourceRootBinding&,
                                                                                        RunningMigrations&);
};

// Registers the bound root and takes the legacy lock without waiting:
// `profiles2` is created when missing (the one change a migration makes to
// a legacy home, with `profiles.lck` inside it), never followed when it is
// a link. Refusals:
//   `Conflict` "migration refused: another migration is already running for
//   this source ({}); retry after it finishes" (the root's path);
//   `Conflict` "migration refused: legacy client holds the profiles lock for
//   {} (legacy lock holder); stop legacy clients first" (the root's path);
//   `Io` "migration quiescence guard unavailable: {}" for anything else.
// A refusal leaves the registry as it was.
[[nodiscard]] std::expected<QuiescenceGuard, protocol::CoreError> migration_quiescence_guard(
    const SourceRootBinding& binding, RunningMigrations& running);

}  // namespace launcher_core::migrate
