#pragma once
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "protocol/self_update_contract.hpp"

// How a probe child's health ping reaches the hand-off that waits for it:
// the owner's ping command hands it to the waiters, which pass it to the
// channel registered under its operation id; the hand-off's live control
// registers that channel for as long as it lives. Thread-safe.
namespace launcher_core::selfupdate_handoff {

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

// The channels of the hand-offs waiting now, by operation id: one per
// owner, kept by its command context.
class HealthPingWaiters {
 public:
  // Registers (or replaces) the channel of this operation id.
  void add(const std::string& operation_id, std::shared_ptr<HealthPingChannel> channel);
  void remove(const std::string& operation_id);
  // Sends the ping on the channel of its operation id; false when there is
  // none or it is closed.
  [[nodiscard]] bool deliver(const protocol::HealthPing& ping);

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<HealthPingChannel>> channels_;
};

}  // namespace launcher_core::selfupdate_handoff
