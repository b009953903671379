#include "supervision/supervisor.hpp"

namespace launcher_core::supervision {

supervise::SupervisorResult<protocol::LaunchResponse> Supervisor::launch(protocol::LaunchRequest,
                                                                         supervise::LaunchCallbacks) {
  return std::unexpected(protocol::CoreError::NotImplemented{"launch", "instance supervision",
                                                             "the owner cannot supervise game instances yet"});
}

}  // namespace launcher_core::supervision
