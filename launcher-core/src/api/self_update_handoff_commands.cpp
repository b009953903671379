// The owner's ends of the two commands launcher generations speak during a
// self-update hand-off. The self-update decides; these hand over.
#include "api/handlers.hpp"
#include "selfupdate_handoff/handoff_answers.hpp"
#include "selfupdate_handoff/health_pings.hpp"
#include "selfupdate_records/record_store.hpp"

namespace launcher_core::api {

// A ping nobody here waits for is refused as well: the accepted answer says
// the owner is fenced for a hand-off, which would be untrue without one.
PingVerdict handle_self_update_health_ping(CommandContext& context, protocol::HealthPing ping) {
  if (!context.root()) return PingVerdict::rejected;
  const Services& services = context.services();
  const auto layout = selfupdate_records::SelfUpdateLayout::of_root(*context.root());
  if (!selfupdate_handoff::journal_awaits_ping(services.files, layout,
                                               selfupdate_records::unix_seconds_now(services.clock), ping)) {
    return PingVerdict::rejected;
  }
  return context.health_ping_waiters().deliver(ping) ? PingVerdict::accepted : PingVerdict::rejected;
}

HandlerResult<protocol::ActivationProof> handle_self_update_activation_status(CommandContext& context) {
  if (!context.root()) return std::unexpected(CoreError::Io{"self-update layout not configured"});
  const Services& services = context.services();
  return selfupdate_handoff::activation_proof_answer(
      services.files, selfupdate_records::SelfUpdateLayout::of_root(*context.root()),
      selfupdate_records::unix_seconds_now(services.clock), platform::ProcessProbe::self_pid());
}

}  // namespace launcher_core::api
