#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/self_update_contract.hpp"
#include "selfupdate/handoff_tables.hpp"

// The control an owner lends the hand-off of its own `apply_self_update`:
// the probe child's health pings arrive through the owner's ping command,
// the new owner's activation proof is asked for over the loopback, and the
// owner's admissions and discovery record are acted on through hooks the
// owner gives. One control lives for one hand-off.
namespace launcher_core::selfupdate {

// Health pings on their way from the owner's ping command (any thread) to
// the one hand-off that waits for them. Once the receiver closes it, the
// channel takes nothing more.
class HealthPingChannel {
 public:
  // False once the channel is closed.
  [[nodiscard]] bool send(protocol::HealthPing ping);
  // The oldest ping not taken yet.
  [[nodiscard]] std::optional<protocol::HealthPing> try_receive();
  void close();
  [[nodiscard]] bool closed() const;

 private:
  mutable std::mutex mutex_;
  std::deque<protocol::HealthPing> pings_;
  bool closed_ = false;
};

// The waits of the live control, with the values the owner runs with.
struct LiveControlTimings {
  // Between two looks at the ping channel.
  std::chrono::nanoseconds ping_poll = std::chrono::milliseconds{10};
  // Between two counts of the requests still admitted.
  std::chrono::nanoseconds drain_poll = std::chrono::milliseconds{5};
  // How long an activation proof must have matched before it is handed
  // out, counted from the first matching answer.
  std::chrono::nanoseconds proof_stability = std::chrono::seconds{15};
};

// What the control reaches the owner through. An empty hook does nothing
// (or answers none); an owner without an admission fence never drains.
struct LiveControlHooks {
  // Where the owner's ping command delivers; closed when the control goes.
  std::shared_ptr<HealthPingChannel> pings;
  // The epoch of the data root's discovery record, or none.
  std::function<std::optional<std::string>()> discovery_epoch;
  // The proof the owner that record names serves now, unchecked.
  std::function<std::optional<protocol::ActivationProof>()> fetch_activation;
  // Removes the owner's discovery record, at most once per owner.
  std::function<void()> withdraw_discovery;
  std::function<void()> rollback_finished;
  // Refuses new requests from now on (the hand-off's own stays served).
  std::function<void()> fence_admissions;
  // The requests admitted and not finished, the hand-off's own included.
  std::function<std::uint64_t()> admitted_count;
  // Called once as the control goes, before its ping channel closes (the
  // owner stops delivering there).
  std::function<void()> released;
};

class LiveHandoffControl final : public HandoffControl {
 public:
  LiveHandoffControl(LiveControlHooks hooks, HandoffClock& clock, LiveControlTimings timings = {});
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
  [[nodiscard]] std::optional<std::string> discovery_epoch() override;
  void withdraw_discovery() override;
  void rollback_finished() override;
  // Fences admissions, then waits until fewer than two requests remain
  // admitted (the hand-off's own counts as one).
  [[nodiscard]] bool drain_admissions(std::chrono::nanoseconds longest) override;

 private:
  LiveControlHooks hooks_;
  HandoffClock& clock_;
  LiveControlTimings timings_;
  std::optional<std::chrono::nanoseconds> first_match_;
};

}  // namespace launcher_core::selfupdate
