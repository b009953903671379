#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "discovery/published_discovery.hpp"
#include "owner_state/authority_state.hpp"
#include "platform/file_system.hpp"
#include "protocol/self_update_contract.hpp"
#include "selfupdate_handoff/handoff_parts.hpp"
#include "selfupdate_handoff/health_pings.hpp"

// The control an owner lends the hand-off of its own `apply_self_update`:
// the probe child's health pings arrive through the owner's ping command,
// the new owner's activation proof is asked for over the loopback, and the
// owner's admissions and discovery record are acted on through the owner's
// own objects. One control lives for one hand-off.
namespace launcher_core::selfupdate_handoff {

// The waits of the live control, with the values the owner runs with.
struct LiveControlTimings {
  // Between two looks at the ping channel.
  std::chrono::nanoseconds ping_poll = std::chrono::milliseconds{10};
  // Between two counts of the requests still admitted.
  std::chrono::nanoseconds drain_poll = std::chrono::milliseconds{5};
  // How long an activation proof must have matched before it is handed
  // out, counted from the first matching answer.
  std::chrono::nanoseconds proof_stability = std::chrono::seconds{15};
  // How long one activation question to the new owner may take, each of
  // its connect, writes and reads.
  std::chrono::nanoseconds activation_query = std::chrono::seconds{5};
};

// The running owner as the control acts on it, every part an object owned
// below the self-update: where the owner's ping command delivers, the data
// root whose discovery record names the new owner (none: no record, no
// proof), the owner's authority (the admission fence and the count of the
// requests admitted; none: the control never drains) and its own discovery
// record (none: nothing to withdraw).
struct LiveOwnerParts {
  platform::FileSystem& files;
  HealthPingWaiters& pings;
  std::optional<std::string> data_root;
  std::shared_ptr<owner_state::AuthorityState> authority;
  std::shared_ptr<discovery::PublishedDiscovery> discovery;
};

class LiveHandoffControl final : public HandoffControl {
 public:
  // Registers a ping channel for `operation_id` with the owner's waiters
  // for as long as the control lives (the ping command then hands this
  // operation's pings to it).
  LiveHandoffControl(LiveOwnerParts owner, std::string operation_id, HandoffClock& clock,
                     LiveControlTimings timings = {});
  // Unregisters the channel, then closes it.
  ~LiveHandoffControl() override;
  LiveHandoffControl(const LiveHandoffControl&) = delete;
  LiveHandoffControl& operator=(const LiveHandoffControl&) = delete;

  void journal_recorded(const selfupdate_records::SelfUpdateJournal&) override {}
  void pointer_recorded(const selfupdate_records::GenerationPointer&) override {}
  // The next ping delivered within `longest`, whatever it says (the
  // hand-off compares it); none once the channel is closed.
  [[nodiscard]] std::optional<protocol::HealthPing> wait_health_ping(const protocol::HealthPing& expected,
                                                                     std::chrono::nanoseconds longest) override;
  // Asks only when the expected epoch is the discovery record's now, and
  // answers a proof that matches it with that epoch; the first such answer
  // starts the stability clock (never reset), and a proof is handed out
  // only once it has run `proof_stability` and the proof says
  // "activation_complete".
  [[nodiscard]] std::optional<protocol::ActivationProof> query_activation(
      const selfupdate_records::ExpectedActivation& expected) override;
  [[nodiscard]] std::optional<ChildClaim> lookup_child_claim(std::string_view) override { return std::nullopt; }
  // The epoch of the data root's discovery record, or none.
  [[nodiscard]] std::optional<std::string> discovery_epoch() override;
  // Withdraws the owner's own discovery record, at most once per owner.
  void withdraw_discovery() override;
  void rollback_finished() override {}
  // Fences admissions, then waits until fewer than two requests remain
  // admitted (the hand-off's own counts as one).
  [[nodiscard]] bool drain_admissions(std::chrono::nanoseconds longest) override;
  // An apply's hand-off is decided by its own windows alone.
  [[nodiscard]] bool stop_requested() override { return false; }

 private:
  LiveOwnerParts owner_;
  const std::string operation_id_;
  const std::shared_ptr<HealthPingChannel> pings_ = std::make_shared<HealthPingChannel>();
  HandoffClock& clock_;
  LiveControlTimings timings_;
  std::optional<std::chrono::nanoseconds> first_match_;
};

}  // namespace launcher_core::selfupdate_handoff
