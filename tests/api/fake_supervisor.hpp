#pragma once
// A supervisor that records what it is asked and answers what the test
// scripted, for the launch and instance handlers.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "supervise/supervisor_interface.hpp"

namespace handler_test {

namespace supervise = launcher_core::supervise;
namespace protocol = launcher_core::protocol;

class FakeSupervisor final : public supervise::Supervisor {
 public:
  // What it was asked, in order: "launch", "stop <id> force|graceful",
  // "focus <id>", "list <game>|list *".
  std::vector<std::string> calls;
  std::vector<protocol::LaunchRequest> launches;
  // Ids it knows; the others are `NotFound` {"instance", id}.
  std::map<std::string, protocol::InstanceSummary> instances;

  supervise::SupervisorResult<protocol::LaunchResponse> launch(protocol::LaunchRequest request,
                                                               supervise::LaunchCallbacks) override {
    calls.push_back("launch");
    launches.push_back(request);
    return protocol::LaunchResponse{"inst-1", request.game, request.channel, request.profile,
                                    4242,     "digest",     1700000000,      request.operation_id};
  }
  supervise::SupervisorResult<protocol::StopInstanceResponse> stop_instance(const std::string& id,
                                                                            supervise::StopMode mode) override {
    calls.push_back("stop " + id + (mode == supervise::StopMode::force ? " force" : " graceful"));
    if (!instances.contains(id)) return std::unexpected(protocol::CoreError::NotFound{"instance", id});
    return protocol::StopInstanceResponse{id, true, 0};
  }
  supervise::SupervisorResult<protocol::FocusInstanceResponse> focus_instance(const std::string& id) override {
    calls.push_back("focus " + id);
    if (!instances.contains(id)) return std::unexpected(protocol::CoreError::NotFound{"instance", id});
    return protocol::FocusInstanceResponse{id, false};
  }
  supervise::SupervisorResult<protocol::ListInstancesResponse> list_instances(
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
