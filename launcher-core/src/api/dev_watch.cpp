#include <string>

#include "api/handlers.hpp"

namespace launcher_core::api {

// The dev observation feed is not part of this owner: in dev mode the
// command says so, outside dev mode it is refused like every dev command.
HandlerResult<NoReply> handle_dev_watch(CommandContext& context, protocol::DevWatchRequest) {
  if (auto gate = dev_mode_gate(context.dev(), DevWatch::name); !gate) return std::unexpected(gate.error());
  return std::unexpected(
      CoreError::NotImplemented{std::string(DevWatch::name), "plan_01",
                                "dev diagnostic observation feed is implemented in plan_01_scaffold-api-contract"});
}

}  // namespace launcher_core::api
