#include "api/handlers.hpp"
#include "install/generation_resolution.hpp"

namespace launcher_core::api {

// Runs on the blocking pool: the hashing holds the channel lock for as long
// as it takes, and never the owner state's lock. No dev gate, no registry
// entry, no events.
HandlerResult<protocol::VerifyFilesResponse> handle_verify_files(CommandContext& context,
                                                                 protocol::VerifyFilesRequest request) {
  auto store = install_store_for(context);
  if (!store) return std::unexpected<CoreError>(CoreError::Io{"install root not configured"});
  return install::run_verify_files(*store, request.game, request.channel);
}

}  // namespace launcher_core::api
