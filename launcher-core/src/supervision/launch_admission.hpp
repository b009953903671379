#pragma once
#include <expected>
#include <string>
#include <string_view>

#include "owner_state/owner_state.hpp"
#include "protocol/core_error.hpp"
#include "protocol/games_contract.hpp"
#include "supervision/supervisor.hpp"

// The first stage of every launch (`Supervisor::launch`, defined in
// launch_admission.cpp): whether it may start at all. The game is
// checked (the launch handler checked the profile id before anything else,
// so it is a safe id by the time it gets here), the instance id drawn, the installed generation
// resolved and its manifest proven again; then, under one hold of the owner
// state, the generation is bound, the version, generation, crash-loop and
// instance-limit checks applied, the profile lease taken (an isolated slot
// "<profile>-<n>" when the profile is taken) and the launch reserved. What
// follows runs without that lock; on any failure but
// `UnresolvedTermination` every reservation is released again.
namespace launcher_core::supervision {

// Caller holds the owner state. The profile the instance runs under, its
// writer lease taken: `profile` itself when free, else the first free
// "<profile>-<n>" for n = 2 ... 4096. While recovery barriers exist, the
// lease of `profile` itself is asked for (and refused).
[[nodiscard]] std::expected<std::string, protocol::CoreError> profile_choose(owner_state::OwnerState& state,
                                                                             std::string_view game,
                                                                             std::string_view profile,
                                                                             std::string_view instance_id);

// Caller holds the owner state. The instances of `game` that count toward
// its limit: registry records "running" or "starting", and launches being
// admitted.
[[nodiscard]] std::size_t live_instance_count(const owner_state::OwnerState& state, std::string_view game);

// Under the owner state lock: the instance's pending attempt, runtime pin,
// profile lease and in-flight entry dropped, each when present. Without an
// owner state nothing happens.
void launch_reservations_release(Supervisor& supervisor, std::string_view instance_id);

}  // namespace launcher_core::supervision
