#pragma once
// A supervisor that records what it is asked and answers what the test
// scripted, for the launch and instance handlers.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "instances/supervisor_interface.hpp"

namespace handler_test {

namespace instances = launcher_core::instances;
namespace protocol = launcher_core::protocol;

class FakeSupervisor final : public instances::Supervisor {
 public:
  // What it was asked, in order: "launch", "stop <id> force|graceful",
  // "focus <id>", "list <game>|list *".
  std::vector<std::string> calls;
  std::vector<protocol::LaunchRequest> launches;
  // Ids it knows; the others are `NotFound` {"instance", id}.
  std::map<std::string, protocol::InstanceSummary> instances;

  instances::SupervisorResult<protocol::LaunchResponse> launch(protocol::LaunchRequest request,
                                                               instances::LaunchCallbacks) override {
    calls.push_back("launch");
    launches.push_back(request);
    return protocol::LaunchResponse{"inst-1", request.game, request.channel, request.profile,
                                    4242,     "digest",     1700000000,      request.operation_id};
  }
  instances::SupervisorResult<protocol::StopInstanceResponse> stop_instance(const std::string& id,
                                                                            instances::StopMode mode) override {
    calls.push_back("stop " + id + (mode == instances::StopMode::force ? " force" : " graceful"));
    if (!instances.contains(id)) return std::unexpected(protocol::CoreError::NotFound{"instance", id});
    return protocol::StopInstanceResponse{id, true, 0};
  }
  instances::SupervisorResult<protocol::FocusInstanceResponse> focus_instance(const std::string& id) override {
    calls.push_back("focus " + id);
    if (!instances.contains(id)) return std::unexpected(protocol::CoreError::NotFound{"instance", id});
    return protocol::FocusInstanceResponse{id, false};
  }
  instances::SupervisorResult<protocol::ListInstancesResponse> list_instances(
      const std::optional<std::string>& game) override {
    calls.push_back("list " + game.value_or("*"));
    protocol::ListInstancesResponse response;
    for (const auto& [id, summary] : instances) {
      if (!game || summary.game == *game) response.instances.push_back(summary);
    }
    return response;
  }
};

}  // namespace handler_test
