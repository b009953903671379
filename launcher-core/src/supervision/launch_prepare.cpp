/*
 * Runs the launch step after admission. It selects and pins the Java, then hands the admission
 * inputs, together with the chosen Java, its runtime identity and its system flag, to the spawn.
 */
#include "supervision/launch_prepare.hpp"

#include "supervision/client_spawn.hpp"
#include "supervision/java_selection.hpp"

namespace launcher_core::supervision {

std::expected<protocol::LaunchResponse, protocol::CoreError> supervisor_launch_prepare(Supervisor& supervisor,
                                                                                       const PrepareInputs& in) {
  auto selected = select_java(supervisor, in);
  // A selection error returns before any spawn.
  if (!selected) return std::unexpected(selected.error());
  return supervisor_spawn_client(
      supervisor, SpawnInputs{in.request, in.contract, in.instance_id, in.started_at, in.bound, in.manifest, in.profile,
                              std::move(selected->java), std::move(selected->runtime_identity), selected->system_java});
}

}  // namespace launcher_core::supervision
