/*
 * Free functions that forward each supervisor command to the virtual method of the Supervisor they
 * are given. Also a Supervisor whose every command fails, which unbuilt_supervisor returns for an
 * owner with no instance supervision.
 */
#include "supervise/supervisor.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace launcher_core::supervise {

using protocol::CoreError;

// Each of these four wrappers adds nothing to the call: the result, whether value or error, is the
// method's own.
SupervisorResult<protocol::LaunchResponse> supervisor_launch(Supervisor& supervisor, protocol::LaunchRequest request,
                                                             LaunchCallbacks callbacks) {
  return supervisor.launch(std::move(request), callbacks);
}

SupervisorResult<protocol::StopInstanceResponse> supervisor_stop_instance(Supervisor& supervisor,
                                                                          const std::string& instance_id,
                                                                          StopMode mode) {
  return supervisor.stop_instance(instance_id, mode);
}

SupervisorResult<protocol::FocusInstanceResponse> supervisor_focus_instance(Supervisor& supervisor,
                                                                            const std::string& instance_id) {
  return supervisor.focus_instance(instance_id);
}

SupervisorResult<protocol::ListInstancesResponse> supervisor_list_instances(Supervisor& supervisor,
                                                                            const std::optional<std::string>& game) {
  return supervisor.list_instances(game);
}

namespace {

// Answers all four commands with a NotImplemented error that names the command, so callers get an
// error result instead of having no supervisor at all.
class UnbuiltSupervisor final : public Supervisor {
 public:
  SupervisorResult<protocol::LaunchResponse> launch(protocol::LaunchRequest, LaunchCallbacks) override {
    return std::unexpected(not_built("launch"));
  }
  SupervisorResult<protocol::StopInstanceResponse> stop_instance(const std::string&, StopMode) override {
    return std::unexpected(not_built("stop_instance"));
  }
  SupervisorResult<protocol::FocusInstanceResponse> focus_instance(const std::string&) override {
    return std::unexpected(not_built("focus_instance"));
  }
  SupervisorResult<protocol::ListInstancesResponse> list_instances(const std::optional<std::string>&) override {
    return std::unexpected(not_built("list_instances"));
  }

 private:
  // Builds the one error shape: the command name as given, then fixed subject and explanation
  // texts.
  static CoreError not_built(std::string_view command) {
    return CoreError::NotImplemented{std::string(command), "instance supervision",
                                     "the owner cannot supervise game instances yet"};
  }
};

}  // namespace

// Each call makes a new instance; it holds no state, so separate instances behave alike.
std::shared_ptr<Supervisor> unbuilt_supervisor() { return std::make_shared<UnbuiltSupervisor>(); }

}  // namespace launcher_core::supervise
