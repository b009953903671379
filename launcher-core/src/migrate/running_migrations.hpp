#pragma once
#include <compare>
#include <cstdint>
#include <mutex>
#include <set>

// The sources this process is migrating, so that one directory is never
// migrated twice at once.
namespace launcher_core::migrate {

// A source root by what it is, not by the path that reached it: two paths
// to one directory are one source.
struct SourceIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend auto operator<=>(const SourceIdentity&, const SourceIdentity&) = default;
};

// One per owner (its command context holds it); every call takes the lock
// for one insert, removal or look.
class RunningMigrations {
 public:
  // False when the source is already there.
  [[nodiscard]] bool insert(SourceIdentity source);
  void release(SourceIdentity source);
  [[nodiscard]] bool contains(SourceIdentity source) const;

 private:
  mutable std::mutex mutex_;
  std::set<SourceIdentity> running_;
};

}  // namespace launcher_core::migrate
