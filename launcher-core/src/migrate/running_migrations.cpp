/*
 * Each call holds the mutex for one set operation on source identities, so two threads inserting
 * one source see exactly one true.
 */
#include "migrate/running_migrations.hpp"

namespace launcher_core::migrate {

bool RunningMigrations::insert(SourceIdentity source) {
  std::lock_guard lock(mutex_);
  return running_.insert(source).second;
}

void RunningMigrations::release(SourceIdentity source) {
  std::lock_guard lock(mutex_);
  running_.erase(source);
}

bool RunningMigrations::contains(SourceIdentity source) const {
  std::lock_guard lock(mutex_);
  return running_.contains(source);
}

}  // namespace launcher_core::migrate
