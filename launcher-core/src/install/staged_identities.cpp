/*
 * Records staged files' identities and digests in a map behind one mutex, so download workers can
 * record while others query.
 */
#include "install/staged_identities.hpp"

namespace launcher_core::install {

void StagedIdentities::record(std::string name, const FileIdentity& identity, std::string sha256) {
  std::lock_guard lock(mutex_);
  // Recording a name again replaces the earlier entry instead of keeping it.
  staged_.insert_or_assign(std::move(name), Staged{identity, std::move(sha256)});
}

bool StagedIdentities::holds(std::string_view name, const FileIdentity& identity, std::string_view sha256) const {
  std::lock_guard lock(mutex_);
  const auto found = staged_.find(name);
  return found != staged_.end() && found->second.identity == identity && found->second.sha256 == sha256;
}

}  // namespace launcher_core::install
