/*
 * Routes health pings to the operation waiting for them. HealthPingWaiters maps an operation id to
 * a shared HealthPingChannel; deliver queues a ping on the channel named by its operation_id, and
 * the waiter drains that queue with try_receive. Each class guards its own state with its own
 * mutex.
 */
#include "selfupdate_handoff/health_pings.hpp"

#include <utility>

namespace launcher_core::selfupdate_handoff {

bool HealthPingChannel::send(protocol::HealthPing ping) {
  std::lock_guard lock(mutex_);
  // After close, a send fails and its ping is reported as not delivered.
  if (closed_) return false;
  pings_.push_back(std::move(ping));
  return true;
}

// Never blocks: returns none whenever the queue is empty, which is always the case after close.
std::optional<protocol::HealthPing> HealthPingChannel::try_receive() {
  std::lock_guard lock(mutex_);
  if (pings_.empty()) return std::nullopt;
  protocol::HealthPing ping = std::move(pings_.front());
  pings_.pop_front();
  return ping;
}

void HealthPingChannel::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  pings_.clear();
}

bool HealthPingChannel::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void HealthPingWaiters::add(const std::string& operation_id, std::shared_ptr<HealthPingChannel> channel) {
  std::lock_guard lock(mutex_);
  // A second add for the same operation replaces its channel, and the old channel gets no further
  // pings.
  channels_.insert_or_assign(operation_id, std::move(channel));
}

void HealthPingWaiters::remove(const std::string& operation_id) {
  std::lock_guard lock(mutex_);
  channels_.erase(operation_id);
}

bool HealthPingWaiters::deliver(const protocol::HealthPing& ping) {
  std::shared_ptr<HealthPingChannel> channel;
  {
    std::lock_guard lock(mutex_);
    auto it = channels_.find(ping.operation_id);
    if (it == channels_.end()) return false;
    // Copying the shared_ptr keeps the channel alive even if remove runs before the send.
    channel = it->second;
  }
  // Sent without the waiters' lock: the channel takes its own.
  return channel->send(ping);
}

}  // namespace launcher_core::selfupdate_handoff
