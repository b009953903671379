#pragma once
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

#include "protocol/self_update_contract.hpp"

// Where `apply_self_update` waits for the new generation's health ping:
// it registers a receiver under its operation id, and the
// `self_update_health_ping` handler hands the ping to it. Thread-safe.
namespace launcher_core::api {

// Takes a ping; true when it was accepted for delivery (the waiter is
// still there).
using HealthPingReceiver = std::function<bool(const protocol::HealthPing&)>;

class HealthPingWaiters {
 public:
  // Registers (or replaces) the receiver of this operation id.
  void add(const std::string& operation_id, HealthPingReceiver receiver);
  void remove(const std::string& operation_id);
  // Hands the ping to the receiver of its operation id; false when there
  // is none or it did not take it.
  [[nodiscard]] bool deliver(const protocol::HealthPing& ping);

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, HealthPingReceiver> receivers_;
};

}  // namespace launcher_core::api
