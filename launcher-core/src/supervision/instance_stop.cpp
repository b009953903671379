#include "supervision/supervisor.hpp"

namespace launcher_core::supervision {

supervise::SupervisorResult<protocol::StopInstanceResponse> Supervisor::stop_instance(const std::string&,
                                                                                      supervise::StopMode) {
  return std::unexpected(protocol::CoreError::NotImplemented{"stop_instance", "instance supervision",
                                                             "the owner cannot supervise game instances yet"});
}

}  // namespace launcher_core::supervision
