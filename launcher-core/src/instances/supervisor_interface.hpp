#pragma once
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "instances/instance_ids.hpp"
#include "protocol/core_error.hpp"
#include "protocol/games_contract.hpp"

// The instance supervisor of one data root, as the owner's commands use it:
// start a game client, stop or focus a running one, list the live ones.
// The supervisor guards its own tables; callers hold no lock of theirs
// across a call. Every call may wait on processes and files, so the owner
// calls it from the blocking pool only.
//
// The real one is `supervision::Supervisor`; tests hand the owner a fake of
// this interface.
namespace launcher_core::instances {

template <class T>
using SupervisorResult = std::expected<T, protocol::CoreError>;

// The two optional callbacks a launch accepts (progress observers of the
// supervision subsystem, which gives them their shape). The owner's
// `launch` command passes neither.
struct LaunchCallbacks {};

enum class StopMode : std::uint8_t { graceful, force };

class Supervisor {
 public:
  virtual ~Supervisor() = default;
  // Starts the game client; publishes `InstanceStarted` itself.
  virtual SupervisorResult<protocol::LaunchResponse> launch(protocol::LaunchRequest request,
                                                            LaunchCallbacks callbacks) = 0;
  // `NotFound` {"instance", id} for an id it does not know.
  virtual SupervisorResult<protocol::StopInstanceResponse> stop_instance(const std::string& instance_id,
                                                                         StopMode mode) = 0;
  // `NotFound` {"instance", id} for an id it does not know.
  virtual SupervisorResult<protocol::FocusInstanceResponse> focus_instance(const std::string& instance_id) = 0;
  // Every instance the owner knows, sorted by id, with the status its
  // process still bears out; only those of `game` when one is given.
  virtual SupervisorResult<protocol::ListInstancesResponse> list_instances(const std::optional<std::string>& game) = 0;
};

}  // namespace launcher_core::instances
