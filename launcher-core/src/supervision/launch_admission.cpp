/*
 * Admits a launch before anything is spawned. It resolves the game's contract and active
 * generation, verifies the manifest again and binds the instance to the generation. Then, under a
 * single owner state hold, it runs the version, generation, quarantine and instance-limit checks,
 * chooses and leases a profile, and marks the launch in flight. Java selection and the spawn
 * follow without that lock. On any failure except UnresolvedTermination, the reservations and the
 * launch snapshot are dropped again.
 */
#include "supervision/launch_admission.hpp"

#include <fmt/format.h>

#include "command_table/games_commands.hpp"
#include "game_client/launch_contract.hpp"
#include "install/generation_resolution.hpp"
#include "install/launch_attempts.hpp"
#include "instances/instance_ids.hpp"
#include "launch/java_snapshot.hpp"
#include "launch/launch_manifest.hpp"
#include "log/log.hpp"
#include "platform/host.hpp"
#include "platform/random.hpp"
#include "supervision/execution_protection.hpp"
#include "supervision/launch_prepare.hpp"
#include "supervision/log_target.hpp"

namespace launcher_core::supervision {

namespace {

using protocol::CoreError;

// The highest isolated slot number tried. Because slots start at 2, that gives 4095 candidates
// before the launch is refused.
constexpr int kLastIsolatedSlot = 4096;

// A profile is taken when another instance holds its writer lease for the same game, or when the
// game/profile pair is quarantined. A lease this instance already holds does not count.
bool profile_taken(const owner_state::OwnerState& state, std::string_view game, const std::string& profile,
                   std::string_view instance_id) {
  for (const auto& [holder, lease] : state.profile_leases()) {
    if (lease.game == game && lease.profile == profile && holder != instance_id) return true;
  }
  return state.quarantined_profiles().contains(owner_state::OwnerState::ProfileKey{std::string(game), profile});
}

// Steps run under the owner state lock once the generation is bound; the
// effective profile.
std::expected<std::string, CoreError> admit_locked(Supervisor& supervisor, owner_state::OwnerState& state,
                                                   const protocol::LaunchRequest& request,
                                                   const install::ResolvedGeneration& bound,
                                                   const launch::LaunchManifest& manifest,
                                                   const game_client::LaunchContract& contract,
                                                   const std::string& instance_id, std::uint64_t now) {
  const auto& game = request.game;
  const auto& channel = request.channel;
  // A version given by the caller must name the bound digest exactly; when none is given, the
  // check is skipped.
  if (request.expected_version && *request.expected_version != bound.digest) {
    return std::unexpected(
        CoreError::Conflict{fmt::format("expected_version '{}' does not match installed {} for {}/{}",
                                        *request.expected_version, bound.digest, game, channel)});
  }
  if (request.expected_generation && *request.expected_generation != bound.generation) {
    return std::unexpected(
        CoreError::Conflict{fmt::format("expected_generation {} does not match installed generation {} for {}/{}",
                                        *request.expected_generation, bound.generation, game, channel)});
  }
  auto store = supervisor_install_store(supervisor);
  if (!store) return std::unexpected(store.error());
  // Checked against the bound digest at `now`, so a crash-loop quarantine on this version refuses
  // the launch.
  if (install::install_digest_quarantined(*store, game, channel, bound.digest, now)) {
    return std::unexpected(CoreError::Conflict{
        fmt::format("version {} for {}/{} is quarantined (crash loop); refusing launch", bound.digest, game, channel)});
  }
  // The manifest's limit wins over the contract's, and with neither set there is no limit.
  // Example: a limit of 2, with one running record and one launch being admitted, gives live 2 and
  // is refused.
  const auto limit = manifest.max_instances ? manifest.max_instances : contract.max_instances;
  if (limit) {
    const std::size_t live = live_instance_count(state, game);
    if (live >= *limit) {
      return std::unexpected(CoreError::Conflict{
          fmt::format("game '{}' allows {} concurrent instance(s); {} already live", game, *limit, live)});
    }
  }
  auto profile = profile_choose(state, game, request.profile, instance_id);
  if (!profile) return std::unexpected(profile.error());
  // Recorded under the same hold as the count, so a concurrent admission of the same game counts
  // this one.
  state.launching_instances.insert_or_assign(instance_id, game);
  return profile;
}

}  // namespace

std::size_t live_instance_count(const owner_state::OwnerState& state, std::string_view game) {
  std::size_t live = 0;
  // Registry records count only while "running" or "starting"; ended ones free their slot.
  for (const auto& [id, record] : state.live_instances) {
    if (record.game == game && (record.status == "running" || record.status == "starting")) ++live;
  }
  for (const auto& [id, launching_game] : state.launching_instances) {
    if (launching_game == game) ++live;
  }
  return live;
}

std::expected<std::string, CoreError> profile_choose(owner_state::OwnerState& state, std::string_view game,
                                                     std::string_view profile, std::string_view instance_id) {
  const std::string requested(profile);
  auto lease = [&](const std::string& chosen) -> std::expected<std::string, CoreError> {
    auto acquired = state.acquire_profile_writer_lease(
        owner_state::ProfileLease{std::string(game), chosen, std::string(instance_id)});
    if (!acquired) return std::unexpected(acquired.error());
    return chosen;
  };
  // While any recovery barrier exists, the requested profile is leased directly and no isolated
  // slot is tried. Example: "main" leased by another instance gives "main-2", or "main-3" if that
  // is taken too.
  if (!state.recovery_barriers().empty() || !profile_taken(state, game, requested, instance_id)) {
    return lease(requested);
  }
  for (int n = 2; n <= kLastIsolatedSlot; ++n) {
    std::string candidate = fmt::format("{}-{}", requested, n);
    if (!profile_taken(state, game, candidate, instance_id)) return lease(candidate);
  }
  // Every slot from 2 to 4096 was taken.
  return std::unexpected(
      CoreError::Conflict{fmt::format("no free isolated profile for game '{}' profile '{}'", game, requested)});
}

void launch_reservations_release(Supervisor& supervisor, std::string_view instance_id) {
  auto state = owner_state_lock(supervisor);
  if (!state) return;
  const std::string id(instance_id);
  (*state)->untrack_pending_attempt(id);
  (*state)->unpin_instance_runtime(id);
  (*state)->release_profile_writer_lease(id);
  (*state)->launching_instances.erase(id);
}

instances::SupervisorResult<protocol::LaunchResponse> Supervisor::launch(protocol::LaunchRequest request,
                                                                         instances::LaunchCallbacks) {
  Supervisor& supervisor = *this;
  auto contract = game_client::contract_for_game(request.game);
  if (!contract) {
    return std::unexpected(
        CoreError::InvalidArgument{std::string(command_table::Launch::name),
                                   fmt::format("unknown game '{}': expected 'tamsel' or 'quon'", request.game)});
  }
  const std::string instance_id =
      instances::instance_id_from_uuid(platform::uuid_hyphenated(supervisor.services.random.uuid_v4()));
  // Start time in whole seconds from the supervisor's clock, read once here and handed to the
  // spawn.
  const auto started_at = static_cast<std::int64_t>(owner_state::unix_now_secs(supervisor.services.clock));
  log::info(kSuperviseLogTarget, execution_protection_line(instance_id, platform::host_os(),
                                                           execution_protection_report(platform::host_os())));

  auto store = supervisor_install_store(supervisor);
  if (!store) return std::unexpected(store.error());
  auto active = install::install_resolve_active_generation(*store, request.game, request.channel);
  if (!active) return std::unexpected(active.error());
  // The manifest of the active digest is proven again against the install store, and dev mode is
  // passed through to the check.
  auto manifest = launch::launch_manifest_reverify(
      {*store, supervisor.services.files, supervisor.data_root, supervisor.mode == SupervisorMode::dev}, request.game,
      request.channel, active->digest);
  if (!manifest) return std::unexpected(manifest.error());

  // Checked only after the manifest is verified; nothing has been reserved yet, so no release is
  // needed.
  if (!supervisor.owner_state) return std::unexpected(CoreError::Io{"owner state not configured"});
  // The bind records the pending attempt under its own short hold of the
  // owner state; everything that must be seen together follows in one hold.
  auto bound = install::install_bind_instance_generation(*store, *supervisor.owner_state, request.game, request.channel,
                                                         instance_id);
  if (!bound) return std::unexpected(bound.error());
  std::string effective_profile;
  {
    auto state = owner_state_lock(supervisor);
    if (!state) return std::unexpected(state.error());
    auto admitted = admit_locked(supervisor, **state, request, *bound, *manifest, *contract, instance_id,
                                 owner_state::unix_now_secs(supervisor.services.clock));
    if (!admitted) {
      (*state)->untrack_pending_attempt(instance_id);
      return std::unexpected(admitted.error());
    }
    effective_profile = std::move(*admitted);
  }

  // The generation may move between the reverify and the bind. When it does, the manifest
  // authorized a different digest than the one bound, and all reservations are dropped.
  if (manifest->digest != bound->digest) {
    launch_reservations_release(supervisor, instance_id);
    return std::unexpected(CoreError::Conflict{
        fmt::format("active generation changed during launch of {}/{}: authorized {} but resolved {}", request.game,
                    request.channel, manifest->digest, bound->digest)});
  }
  auto launched = supervisor_launch_prepare(
      supervisor, PrepareInputs{request, *manifest, instance_id, *contract, started_at, *bound, effective_profile});
  // An UnresolvedTermination keeps the reservations and the snapshot; every other error releases
  // both.
  if (!launched && !launched.error().is<CoreError::UnresolvedTermination>()) {
    launch_reservations_release(supervisor, instance_id);
    launch::snapshot_remove(supervisor.services.files, supervisor.data_root, instance_id);
  }
  return launched;
}

}  // namespace launcher_core::supervision
