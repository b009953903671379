// A subscription over a real connection: the acknowledgement, the gap
// marker, the replay and the live events, and when it ends.
#include <gtest/gtest.h>

#include <asio/socket_base.hpp>
#include <string>
#include <vector>

#include "owner_server/raw_client.hpp"
#include "owner_server/replies.hpp"
#include "owner_server/test_owner.hpp"

namespace {

using namespace owner_test;
using namespace std::chrono_literals;
using launcher_core::protocol::CoreEvent;

// The gap bounds are spliced in as raw JSON text, so the default "null" gives JSON null and "3"
// gives the number 3.
std::string ack(std::uint64_t cursor, std::string gap_from = "null", std::string gap_to = "null",
                std::optional<std::string> operation_id = std::nullopt) {
  return success_line(std::move(operation_id), R"({"subscribed":true,"epoch":")" + std::string(kEpoch) +
                                                   R"(","cursor":)" + std::to_string(cursor) + R"(,"gap_from":)" +
                                                   gap_from + R"(,"gap_to":)" + gap_to + "}");
}

// Publishes news events and returns their lines.
std::vector<std::string> publish(TestOwner& owner, int count, std::size_t payload = 0) {
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) {
    // The state lock is taken per event. publish_event's returned line is what the test expects a
    // subscriber to receive byte for byte.
    auto state = owner.state().lock();
    if (payload == 0) {
      lines.push_back(state->publish_event(CoreEvent::NewsUpdated{"alpha", static_cast<std::uint64_t>(i)})->line);
    } else {
      // A nonzero payload switches to a crash event padded with that many 'x' characters, so each
      // event can be made large enough to fill socket buffers.
      lines.push_back(state->publish_event(CoreEvent::InstanceCrashed{"inst-1", 1, std::string(payload, 'x')})->line);
    }
  }
  return lines;
}

// Each read has read_line's default wait, so a missing line appears as kTimedOut in the vector and
// fails the comparison instead of hanging the test.
std::vector<std::string> read_lines(RawClient& client, std::size_t n) {
  std::vector<std::string> got;
  for (std::size_t i = 0; i < n; ++i) got.push_back(client.read_line());
  return got;
}

TEST(Subscription, AcknowledgementThenReplayThenLiveEvents) {
  TestOwner owner;
  const auto retained = publish(owner, 7);
  RawClient client(owner.port());
  client.handshake();
  // Params of JSON null are accepted. The ack echoes the request's id, and its cursor of 7 counts
  // the seven events published before subscribing.
  EXPECT_EQ(client.request("subscribe", "null", "sub-1"), ack(7, "null", "null", "sub-1"));
  EXPECT_EQ(read_lines(client, 7), retained);
  const auto live = publish(owner, 3);
  EXPECT_EQ(read_lines(client, 3), live);
}

TEST(Subscription, ResumingAfterASequenceReplaysOnlyWhatFollows) {
  TestOwner owner;
  const auto retained = publish(owner, 7);
  RawClient client(owner.port());
  client.handshake();
  EXPECT_EQ(client.request("subscribe", R"({"since_sequence":5,"epoch":")" + std::string(kEpoch) + R"("})"), ack(7));
  // With seven retained events, resuming from 5 in the current epoch replays only retained[5] and
  // retained[6], and the ack reports no gap.
  EXPECT_EQ(read_lines(client, 2), (std::vector<std::string>{retained[5], retained[6]}));
  const auto live = publish(owner, 1);
  EXPECT_EQ(client.read_line(), live[0]);
}

TEST(Subscription, AMissedStretchIsMarkedRightAfterTheAcknowledgement) {
  const struct {
    const char* label;
    std::string params;
    std::string gap_from;
  } cases[] = {
      {"another owner life", R"({"since_sequence":3,"epoch":"another-life"})", "3"},
      {"a position this life never reached", R"({"since_sequence":9})", "9"},
  };
  // A fresh owner per case, since each case needs a new subscription on a state holding exactly
  // seven events.
  for (const auto& c : cases) {
    TestOwner owner;
    publish(owner, 7);
    RawClient client(owner.port());
    client.handshake();
    EXPECT_EQ(client.request("subscribe", c.params), ack(7, c.gap_from, "7")) << c.label;
    // The gap marker comes right after the ack and before any live event. Its sequence of 7
    // matches the ack's cursor, and from_sequence repeats the requested position, even when that
    // position is 9, past the end.
    EXPECT_EQ(client.read_line(), R"({"epoch":")" + std::string(kEpoch) +
                                      R"(","sequence":7,"event":{"type":"SubscriptionGap","data":{"from_sequence":)" +
                                      c.gap_from + R"(,"to_sequence":7}}})")
        << c.label;
    const auto live = publish(owner, 1);
    EXPECT_EQ(client.read_line(), live[0]) << c.label;
  }
}

TEST(Subscription, BadParamsAreRefusedAndTheConnectionStaysARequestConnection) {
  TestOwner owner;
  RawClient client(owner.port());
  client.handshake();
  // A type error in the params is refused with no operation id, since none was sent.
  EXPECT_EQ(
      client.request("subscribe", R"({"since_sequence":"x"})"),
      failure_line(no_op, CoreError::InvalidArgument{
                              "subscribe", "invalid subscribe params: invalid type: string \"x\", expected u64"}));
  // A second subscribe on the same connection is acknowledged, so the refusal did not end the
  // request loop. The cursor is 0 because nothing was published.
  EXPECT_EQ(client.request("subscribe", "{}"), ack(0));
}

TEST(Subscription, BytesFromTheSubscriberAreIgnoredAndItsEndOfStreamEndsIt) {
  TestOwner owner;
  RawClient client(owner.port());
  client.handshake();
  EXPECT_EQ(client.request("subscribe"), ack(0));
  // Junk and a well-formed request both get no answer: the next two lines read are exactly the two
  // published events.
  client.send("anything at all\n" + request_line("list_games") + "\n");
  const auto live = publish(owner, 2);
  EXPECT_EQ(read_lines(client, 2), live);
  client.finish_sending();
  // Only the subscriber's end of stream is needed for the owner to close the connection.
  EXPECT_EQ(client.read_line(), kClosed);
}

TEST(Subscription, TheShutdownAnnouncementEndsEverySubscription) {
  TestOwner owner;
  RawClient first(owner.port());
  RawClient second(owner.port());
  for (RawClient* client : {&first, &second}) {
    client->handshake();
    EXPECT_EQ(client->request("subscribe"), ack(0));
  }
  // Announcing shutdown closes both subscribed connections without any request from either.
  owner.shutdown().announce();
  EXPECT_EQ(first.read_line(), kClosed);
  EXPECT_EQ(second.read_line(), kClosed);
}

TEST(Subscription, ASubscriberThatStopsReadingIsDroppedWhileTheOthersKeepReceiving) {
  TestOwnerOptions options;
  // A short write limit lets the owner drop a subscriber that stops reading within the test's
  // time.
  options.limits.write = 200ms;
  TestOwner owner(std::move(options));
  RawClient slow(owner.port());
  RawClient fast(owner.port());
  for (RawClient* client : {&slow, &fast}) {
    client->handshake();
    EXPECT_EQ(client->request("subscribe"), ack(0));
  }
  // Far more than the socket buffers and the subscriber queue hold: the
  // slow subscriber's connection ends, the fast one gets every event.
  constexpr int kEvents = 800;
  std::vector<std::string> published;
  std::vector<std::string> received;
  for (int i = 0; i < kEvents; ++i) {
    published.push_back(publish(owner, 1, 16 * 1024)[0]);
    // The fast client reads each event as soon as it is published, so it never falls behind.
    received.push_back(fast.read_line());
  }
  EXPECT_TRUE(received == published);
  std::size_t slow_got = 0;
  for (;;) {
    const std::string line = slow.read_line();
    // Once the slow client has drained what reached it, the owner must have closed the connection;
    // a timeout here fails.
    if (line == kClosed || line == kTimedOut) {
      EXPECT_EQ(line, kClosed);
      break;
    }
    // What the slow client did get must be an unbroken prefix of the published events, in order.
    EXPECT_EQ(line, published[slow_got]);
    ++slow_got;
  }
  EXPECT_LT(slow_got, published.size());
  // Only the fast subscriber is still registered once the slow one has been dropped.
  EXPECT_EQ(owner.state().lock()->events().subscriber_count(), 1u);
}

// The subscribe line may be the peer's unterminated last line: the line
// reader then has seen the end of the stream before the subscription
// starts, and the subscription ends at once instead of waiting on a peer
// that has closed. Blank lines before it vary which of the reader's reads
// meets the end.
TEST(Subscription, TheEndOfTheStreamBeforeTheSubscriptionEndsIt) {
  const std::size_t blank_lines[] = {0, 1, 40, 210, 220, 230, 290, 300, 370};
  for (const std::size_t blanks : blank_lines) {
    TestOwner owner;
    const auto retained = publish(owner, 2);
    RawClient client(owner.port());
    client.handshake();
    std::string tail;
    // Each blank line is 201 bytes, so 210 of them come to 42,210 bytes before the subscribe line.
    for (std::size_t i = 0; i < blanks; ++i) tail += std::string(200, ' ') + "\n";
    // The subscribe line has no line feed, and finish_sending follows at once, so it is the peer's
    // last, unterminated line.
    client.send(tail + request_line("subscribe"));
    client.finish_sending();
    std::vector<std::string> expected{ack(2)};
    expected.insert(expected.end(), retained.begin(), retained.end());
    expected.emplace_back(kClosed);
    EXPECT_EQ(read_lines(client, expected.size()), expected) << blanks << " blank lines";
  }
}

TEST(Subscription, WithoutAuthorityTheSubscribeIsRefusedAndTheConnectionEnds) {
  TestOwner owner;
  RawClient client(owner.port());
  client.handshake();
  EXPECT_EQ(client.request("list_games"), success_line(no_op, kBuiltInGames));
  // Fencing the authority after one successful request makes the next request arrive with
  // authority already gone.
  owner.authority().fence();
  // Refused with the request's id when the line was already being read,
  // before any read (without one) when the loop saw the flag first.
  const std::string answer = client.request("subscribe", "{}", "s-1");
  const CoreError lost = CoreError::LockError{"owner authority lost or shutting down"};
  EXPECT_TRUE(answer == failure_line(op("s-1"), lost) || answer == failure_line(no_op, lost)) << answer;
  EXPECT_EQ(client.read_line(), kClosed);
  // A refused subscribe leaves no subscriber registered.
  EXPECT_EQ(owner.state().lock()->events().subscriber_count(), 0u);
}

TEST(Subscription, WithoutALeaseTheSubscribeIsRefusedAndTheConnectionReadsOn) {
  TestOwner owner;
  RawClient client(owner.port());
  client.handshake();
  // Dropping the lock handle leaves authority in place but grants no new lease, so the connection
  // is refused request by request rather than ended.
  owner.drop_lock_file();
  const std::string lost_s1 = failure_line(op("s-1"), CoreError::LockError{"owner authority lost or shutting down"});
  EXPECT_EQ(client.request("subscribe", "{}", "s-1"), lost_s1);
  // Back in the request loop: the next request is read (and, without a
  // lease, refused the way every request then is).
  EXPECT_EQ(client.request("list_games", "{}", "l-1"),
            failure_line(op("l-1"), CoreError::LockError{"owner authority lost or shutting down"}));
  // After the two refusals the owner ends the connection.
  EXPECT_EQ(client.read_line(), kClosed);
}

}  // namespace
