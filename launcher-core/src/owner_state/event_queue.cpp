#include "owner_state/event_queue.hpp"

#include <utility>

namespace launcher_core::owner_state {

ReadyCallback EventQueue::take_ready_locked() { return std::exchange(ready_, nullptr); }

bool EventQueue::offer(const SharedEvent& event) {
  ReadyCallback ready;
  bool queued = false;
  {
    std::lock_guard lock(mutex_);
    if (receiver_gone_ || closed_) return false;
    if (items_.size() >= capacity_) {
      // A subscriber this far behind is dropped rather than waited for; it
      // still gets what it was sent, then the end of its stream.
      closed_ = true;
    } else {
      items_.push_back(event);
      queued = true;
    }
    ready = take_ready_locked();
  }
  // Outside our own lock: the callback may post to an executor, whose
  // handlers may come back here to take the event.
  if (ready) ready();
  return queued;
}

void EventQueue::close() {
  ReadyCallback ready;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    ready = take_ready_locked();
  }
  if (ready) ready();
}

EventQueue::Next EventQueue::take() {
  std::lock_guard lock(mutex_);
  if (!items_.empty()) {
    Next next{State::event, std::move(items_.front())};
    items_.pop_front();
    return next;
  }
  return Next{closed_ ? State::ended : State::none_yet, nullptr};
}

void EventQueue::when_ready(ReadyCallback ready) {
  ReadyCallback replaced;
  {
    std::lock_guard lock(mutex_);
    if (items_.empty() && !closed_) {
      replaced = std::exchange(ready_, std::move(ready));
      ready = nullptr;
    }
  }
  // Destroyed (not called) outside the lock: it may own a coroutine frame.
  replaced = nullptr;
  if (ready) ready();
}

void EventQueue::cancel_when_ready() {
  ReadyCallback dropped;
  std::lock_guard lock(mutex_);
  dropped = take_ready_locked();
  // `dropped` goes after the lock_guard (declared first, destroyed last).
}

void EventQueue::receiver_gone() {
  ReadyCallback dropped;
  std::lock_guard lock(mutex_);
  receiver_gone_ = true;
  items_.clear();
  dropped = take_ready_locked();
}

bool EventQueue::has_receiver() {
  std::lock_guard lock(mutex_);
  return !receiver_gone_;
}

EventReceiver& EventReceiver::operator=(EventReceiver&& other) noexcept {
  if (this != &other) {
    if (queue_) queue_->receiver_gone();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

EventReceiver::~EventReceiver() {
  if (queue_) queue_->receiver_gone();
}

EventQueue::Next EventReceiver::try_next() {
  if (!queue_) return {EventQueue::State::ended, nullptr};
  return queue_->take();
}

void EventReceiver::when_ready(ReadyCallback ready) {
  if (!queue_) {
    ready();
    return;
  }
  queue_->when_ready(std::move(ready));
}

void EventReceiver::cancel_when_ready() {
  if (queue_) queue_->cancel_when_ready();
}

}  // namespace launcher_core::owner_state
