#include "supervision/supervisor.hpp"

namespace launcher_core::supervision {

supervise::SupervisorResult<protocol::FocusInstanceResponse> Supervisor::focus_instance(const std::string&) {
  return std::unexpected(protocol::CoreError::NotImplemented{"focus_instance", "instance supervision",
                                                             "the owner cannot supervise game instances yet"});
}

}  // namespace launcher_core::supervision
