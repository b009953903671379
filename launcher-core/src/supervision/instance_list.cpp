#include "supervision/supervisor.hpp"

namespace launcher_core::supervision {

supervise::SupervisorResult<protocol::ListInstancesResponse> Supervisor::list_instances(
    const std::optional<std::string>&) {
  return std::unexpected(protocol::CoreError::NotImplemented{"list_instances", "instance supervision",
                                                             "the owner cannot supervise game instances yet"});
}

}  // namespace launcher_core::supervision
