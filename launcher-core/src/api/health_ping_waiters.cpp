#include "api/health_ping_waiters.hpp"

#include <utility>

namespace launcher_core::api {

void HealthPingWaiters::add(const std::string& operation_id, HealthPingReceiver receiver) {
  std::lock_guard lock(mutex_);
  receivers_.insert_or_assign(operation_id, std::move(receiver));
}

void HealthPingWaiters::remove(const std::string& operation_id) {
  std::lock_guard lock(mutex_);
  receivers_.erase(operation_id);
}

bool HealthPingWaiters::deliver(const protocol::HealthPing& ping) {
  HealthPingReceiver receiver;
  {
    std::lock_guard lock(mutex_);
    auto it = receivers_.find(ping.operation_id);
    if (it == receivers_.end()) return false;
    receiver = it->second;
  }
  // Called without the lock: a receiver may take its time or remove itself.
  return receiver(ping);
}

}  // namespace launcher_core::api
