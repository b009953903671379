/*
 * Lists the games of the supervisor's running or starting instances, for a migration job's live
 * games.
 */
#include "migrate/migration_owner.hpp"

namespace launcher_core::migrate {

std::vector<std::string> live_games(const MigrationOwner& owner) {
  std::vector<std::string> games;
  if (!owner.supervisor) return games;
  auto listed = owner.supervisor->list_instances(std::nullopt);
  // A listing error is not reported; it counts as no live games.
  if (!listed) return games;
  for (const auto& instance : listed->instances) {
    if (instance.status == "running" || instance.status == "starting") games.push_back(instance.game);
  }
  return games;
}

}  // namespace launcher_core::migrate
