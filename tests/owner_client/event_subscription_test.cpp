// The client half of `subscribe`: the acknowledgement, the background
// reader and its end.
#include "owner_client/event_subscription.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "owner_client/client_fixture.hpp"

namespace {

using launcher_core::json::Value;
using launcher_core::owner_client::ack_has_gap;
using launcher_core::owner_client::subscribe_owner_events;
using launcher_core::owner_client::SubscribedStream;
using launcher_core::protocol::CoreError;
using launcher_core::protocol::SubscribeRequest;
using tamctl_test::ClientFixture;
using tamctl_test::FakeOwner;
using tamctl_test::ipc;

// subscribe drives subscribe_owner_events against the fake owner's published record on the test
// io_context, drain consumes what the stream delivers, and answer_subscribe_with replaces the
// owner's script.
class SubscriptionTest : public ClientFixture {
 protected:
  // An empty request and the fixture's normal timeouts by default; a failed subscription comes
  // back as its CoreError instead of a stream.
  std::expected<SubscribedStream, CoreError> subscribe(
      SubscribeRequest request = {}, launcher_core::owner_client::ClientTimeouts limits = timeouts()) {
    return tamctl_test::run_on(io, subscribe_owner_events(owner.record(), request, limits));
  }

  // The sequence numbers the stream delivers until it ends.
  std::vector<std::uint64_t> drain(SubscribedStream& stream) {
    // The coroutine lambda takes the stream by reference and is called at once; run_on drives io
    // until it returns.
    return tamctl_test::run_on(io, [](SubscribedStream& s) -> asio::awaitable<std::vector<std::uint64_t>> {
      std::vector<std::uint64_t> seen;
      while (auto event = co_await s.events.next()) seen.push_back(event->sequence);
      co_return seen;
    }(stream));
  }

  void answer_subscribe_with(std::vector<std::string> lines, FakeOwner::Answer::Then then) {
    // The lines are captured by copy, and the script answers every request with them, not only
    // subscribe.
    owner.script = [lines, then](const auto&) { return FakeOwner::Answer{lines, then}; };
  }
};

TEST_F(SubscriptionTest, TheRequestCarriesTheResumePointInOrder) {
  owner.start();
  ASSERT_TRUE(subscribe({7, "epoch-a"}));
  ASSERT_EQ(owner.requests.size(), 1u);
  EXPECT_EQ(owner.requests[0].command, "subscribe");
  EXPECT_EQ(owner.requests[0].operation_id, std::nullopt);
  // The text also fixes the key order: since_sequence comes before epoch.
  EXPECT_EQ(launcher_core::json::to_text(owner.requests[0].params), R"({"since_sequence":7,"epoch":"epoch-a"})");
}

TEST_F(SubscriptionTest, TheAcknowledgementDecidesTheOutcome) {
  using tamctl_test::failure_line;
  owner.start();
  const struct {
    const char* label;
    std::vector<std::string> lines;
    std::expected<Value, CoreError> expected;  // the ack
  } cases[] = {
      {"a refusal",
       {failure_line(CoreError::LockError{"fenced"})},
       std::unexpected(CoreError(CoreError::LockError{"fenced"}))},
      {"a refusal without an error", {R"({"success":false})"}, std::unexpected(ipc("Subscription refused"))},
      {"accepted without data", {R"({"success":true})"}, Value()},
      {"no answer", {}, std::unexpected(ipc("Owner closed connection before sending subscription ack"))},
      {"not an envelope",
       {"{}"},
       std::unexpected(CoreError(CoreError::Serialization{"missing field `success` at line 1 column 2"}))},
  };
  // The owner keeps running across cases; each case installs a new answer, and each subscribe
  // opens a new connection.
  for (const auto& c : cases) {
    answer_subscribe_with(c.lines, FakeOwner::Answer::Then::close);
    auto stream = subscribe();
    // Starts as an error so that ack holds one of the two outcomes whichever branch is taken.
    std::expected<Value, CoreError> ack = std::unexpected(CoreError());
    if (stream) {
      ack = stream->ack;
    } else {
      ack = std::unexpected(stream.error());
    }
    EXPECT_EQ(ack, c.expected) << c.label;
  }
}

TEST_F(SubscriptionTest, ASilentOwnerGetsTheSameWordsAsOneThatHangsUp) {
  owner.start();
  // With no lines and the connection held open, only the short client timeout can end the wait.
  answer_subscribe_with({}, FakeOwner::Answer::Then::stay_open);
  auto stream = subscribe({}, short_timeouts());
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error(), ipc("Owner closed connection before sending subscription ack"));
}

// Zero and the largest 64-bit value count as gaps; null, negative, fractional and string values do
// not, and neither does a gap_to without gap_from, an array holding the object, or a null ack.
TEST(AckGap, OnlyANonNegativeIntegerGapFromCounts) {
  const struct {
    const char* ack;
    bool gap;
  } cases[] = {
      {R"({"gap_from":0})", true},
      {R"({"gap_from":18446744073709551615})", true},
      {R"({"gap_from":null})", false},
      {R"({"gap_from":-1})", false},
      {R"({"gap_from":1.5})", false},
      {R"({"gap_from":"3"})", false},
      {R"({"gap_to":3})", false},
      {R"([{"gap_from":0}])", false},
      {"null", false},
  };
  for (const auto& c : cases) {
    auto ack = launcher_core::json::from_text<Value>(c.ack);
    ASSERT_TRUE(ack) << c.ack;
    EXPECT_EQ(ack_has_gap(*ack), c.gap) << c.ack;
  }
}

// Events that share a segment with the acknowledgement arrive; blank and
// unreadable lines between events vanish; the owner's close ends the stream
// after every queued event.
TEST_F(SubscriptionTest, TheReaderQueuesEventLinesAndSkipsTheRest) {
  using tamctl_test::ack_line;
  using tamctl_test::event_line;
  owner.start();
  const std::string epoch = owner.record().epoch;
  // Among the lines sent, the blank, whitespace, "{}" and non-JSON ones are dropped, while the
  // event from another epoch still arrives, which gives 1, 2, 9.
  answer_subscribe_with({ack_line(epoch, 0, false), event_line(epoch, 1), "", "   ", "{}", "not json",
                         event_line(epoch, 2), event_line("another-life", 9)},
                        FakeOwner::Answer::Then::close);
  auto stream = subscribe();
  ASSERT_TRUE(stream);
  // The reader does not judge epochs: that is the session's business.
  EXPECT_EQ(drain(*stream), (std::vector<std::uint64_t>{1, 2, 9}));
}

// A consumer slower than the owner holds the reader back instead of losing
// events: every one of a thousand arrives, in order.
TEST_F(SubscriptionTest, ABurstLargerThanTheQueueLosesNothing) {
  using tamctl_test::ack_line;
  using tamctl_test::event_line;
  owner.start();
  const std::string epoch = owner.record().epoch;
  std::vector<std::string> lines{ack_line(epoch, 0, false)};
  std::vector<std::uint64_t> expected;
  // A thousand events, more than the queue holds, so the reader must wait on the consumer rather
  // than drop events.
  for (std::uint64_t i = 1; i <= 1000; ++i) {
    lines.push_back(event_line(epoch, i));
    expected.push_back(i);
  }
  answer_subscribe_with(lines, FakeOwner::Answer::Then::close);
  auto stream = subscribe();
  ASSERT_TRUE(stream);
  EXPECT_EQ(drain(*stream), expected);
}

TEST_F(SubscriptionTest, DroppingTheReceiverClosesTheConnectionOfASilentOwner) {
  owner.start();
  auto stream = subscribe();
  ASSERT_TRUE(stream);
  // Running the ready handlers first leaves the reader parked on its read, so the count below
  // shows nothing has closed yet.
  tamctl_test::settle(io);
  EXPECT_EQ(owner.closed_by_client, 0);
  { auto dropped = std::move(stream->events); }
  tamctl_test::settle(io);
  EXPECT_EQ(owner.closed_by_client, 1);
}

}  // namespace
