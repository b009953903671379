#include "owner_server/internal/io_deadline.hpp"

#include <cstdint>
#include <system_error>

namespace launcher_core::owner_server::internal {

struct IoDeadline::State {
  State(const asio::any_io_executor& executor, Socket& s) : timer(executor), socket(s) {}

  asio::steady_timer timer;
  Socket& socket;
  Clock::time_point due;  // of the wait in progress
  bool waiting = false;
  bool expired = false;
  // A wait of the timer is pending for the current generation; a wait
  // that moving the timer cancelled belongs to an older one.
  bool armed = false;
  std::uint64_t generation = 0;
};

namespace {

using State = IoDeadline::State;

void arm(const std::shared_ptr<State>& state, std::chrono::steady_clock::time_point at);

// Runs on the connection's executor. The handler holds the state weakly:
// a connection that is over takes its timer with it.
void fired(const std::weak_ptr<State>& weak, std::uint64_t generation, const std::error_code& ec) {
  auto state = weak.lock();
  if (!state || generation != state->generation) return;
  state->armed = false;
  if (ec || !state->waiting) return;
  if (std::chrono::steady_clock::now() < state->due) {
    // Woke for an earlier due time than the wait in progress has.
    arm(state, state->due);
    return;
  }
  state->expired = true;
  std::error_code ignored;
  state->socket.cancel(ignored);
}

void arm(const std::shared_ptr<State>& state, std::chrono::steady_clock::time_point at) {
  // Moving a pending timer cancels its wait; that handler then sees a
  // generation that is no longer the state's.
  state->timer.expires_at(at);
  state->armed = true;
  const std::uint64_t generation = ++state->generation;
  state->timer.async_wait(
      [weak = std::weak_ptr<State>(state), generation](const std::error_code& ec) { fired(weak, generation, ec); });
}

}  // namespace

IoDeadline::IoDeadline(const asio::any_io_executor& executor, Socket& socket)
    : state_(std::make_shared<State>(executor, socket)) {}

IoDeadline::~IoDeadline() = default;

IoDeadline::Clock::time_point IoDeadline::due_after(std::chrono::nanoseconds limit) {
  const auto now = Clock::now();
  const auto left = std::chrono::duration_cast<Clock::duration>(limit);
  return left >= Clock::time_point::max() - now ? Clock::time_point::max() : now + left;
}

void IoDeadline::begin(Clock::time_point due) {
  State& s = *state_;
  s.due = due;
  s.waiting = true;
  s.expired = false;
  // A timer due no later than this wait stays as it is: when it fires
  // early it is put back to the wait's due time.
  if (!s.armed || s.timer.expiry() > s.due) arm(state_, s.due);
}

bool IoDeadline::end() {
  state_->waiting = false;
  return state_->expired;
}

}  // namespace launcher_core::owner_server::internal
