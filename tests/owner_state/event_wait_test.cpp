/*
 * Tests async_wait_ready, which lets an asio coroutine suspend until an EventReceiver has
 * something to take. Cases cover a wait woken by publishes from another thread under
 * SharedOwnerState's lock and ended by destroying that state. They also cover a pending wait
 * cancelled through a cancellation slot, and a wait that completes at once because an event is
 * already queued.
 */
#include "owner_state/event_wait.hpp"

#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/use_awaitable.hpp>
#include <memory>
#include <thread>
#include <vector>

#include "owner_state/owner_state.hpp"
#include "platform/random_source.hpp"

namespace {

using launcher_core::owner_state::async_wait_ready;
using launcher_core::owner_state::EventQueue;
using launcher_core::owner_state::EventReceiver;
using launcher_core::owner_state::OwnerState;
using launcher_core::owner_state::SharedOwnerState;
using launcher_core::protocol::CoreEvent;

// A connection's loop: take what is there, else wait for more.
asio::awaitable<void> drain_until_end(EventReceiver& receiver, std::vector<std::uint64_t>& seen) {
  for (;;) {
    auto next = receiver.try_next();
    if (next.state == EventQueue::State::event) {
      seen.push_back(next.event->record.sequence);
      continue;
    }
    if (next.state == EventQueue::State::ended) co_return;
    // Waits only after try_next found the queue neither holding an event nor ended, so every
    // wake-up leads back to another try_next.
    co_await async_wait_ready(receiver, asio::use_awaitable);
  }
}

TEST(EventWait, ACoroutineAwaitsEventsPublishedFromAnotherThread) {
  auto shared = std::make_unique<SharedOwnerState>(OwnerState(platform::system_random()));
  auto subscription = shared->lock()->subscribe_events(std::nullopt, 0);
  asio::io_context io;
  std::vector<std::uint64_t> seen;
  bool done = false;
  asio::co_spawn(io, drain_until_end(subscription.events, seen), [&](std::exception_ptr e) {
    EXPECT_FALSE(e);
    done = true;
  });

  std::thread publisher([&] {
    for (std::uint64_t i = 1; i <= 200; ++i) shared->lock()->publish_event(CoreEvent::NewsUpdated{"alpha", i});
    shared.reset();  // the end of the owner state ends the stream
  });
  // Returns only when the coroutine is done: a pending wait keeps the
  // context running.
  io.run();
  // Joined after run, whose return already shows the coroutine reached the end of the stream.
  publisher.join();
  EXPECT_TRUE(done);
  ASSERT_EQ(seen.size(), 200u);
  // All 200 arrive in publish order, with none lost across the thread boundary.
  for (std::uint64_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], i + 1);
}

TEST(EventWait, ACancelledWaitCompletesWithOperationAborted) {
  OwnerState state(platform::system_random());
  auto subscription = state.subscribe_events(std::nullopt, 0);
  asio::io_context io;
  asio::cancellation_signal cancel;
  std::optional<std::error_code> result;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto [ec] = co_await async_wait_ready(
            subscription.events,
            asio::bind_cancellation_slot(cancel.slot(), asio::experimental::as_tuple(asio::use_awaitable)));
        result = ec;
      },
      [](std::exception_ptr e) { EXPECT_FALSE(e); });
  // poll starts the coroutine and leaves the wait pending, so there is no result yet.
  io.poll();
  EXPECT_FALSE(result);
  cancel.emit(asio::cancellation_type::terminal);
  io.run();
  ASSERT_TRUE(result);
  // Terminal cancellation completes the wait with operation_aborted. as_tuple delivers that code
  // as a value instead of an exception.
  EXPECT_EQ(*result, asio::error::operation_aborted);
  // The wait was given up; a later event finds nobody waiting.
  state.publish_event(CoreEvent::Heartbeat{});
  io.restart();
  // poll runs nothing, because the given-up wait left no handler for the publish to wake.
  EXPECT_EQ(io.poll(), 0u);
}

TEST(EventWait, AWaitWithSomethingQueuedCompletesAtOnce) {
  OwnerState state(platform::system_random());
  auto subscription = state.subscribe_events(std::nullopt, 0);
  state.publish_event(CoreEvent::Heartbeat{});
  asio::io_context io;
  std::optional<std::error_code> result;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto [ec] = co_await async_wait_ready(subscription.events, asio::experimental::as_tuple(asio::use_awaitable));
        result = ec;
      },
      [](std::exception_ptr e) { EXPECT_FALSE(e); });
  io.run();
  ASSERT_TRUE(result);
  EXPECT_FALSE(*result);
}

}  // namespace
