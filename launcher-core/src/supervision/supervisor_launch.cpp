/*
 * Routes the owner's launch command straight to admission; the launch callbacks are accepted but
 * not passed on.
 */
#include "supervision/launch_admission.hpp"
#include "supervision/supervisor.hpp"

namespace launcher_core::supervision {

instances::SupervisorResult<protocol::LaunchResponse> Supervisor::launch(protocol::LaunchRequest request,
                                                                         instances::LaunchCallbacks) {
  return supervisor_launch_admit(*this, std::move(request));
}

}  // namespace launcher_core::supervision
