// The client session against a scripted owner: requests with the current
// record, refresh after an owner restart, subscriptions that resume or
// converge from a snapshot.
#include "owner_client/session.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "command_table/games_commands.hpp"
#include "owner_client/call.hpp"
#include "owner_client/client_fixture.hpp"

namespace {

using launcher_core::owner_client::ClientSession;
using launcher_core::owner_client::LiveSubscription;
using launcher_core::owner_client::ResumePoint;
using launcher_core::owner_client::SessionOptions;
using launcher_core::protocol::CoreError;
using launcher_core::protocol::IpcRequest;
using tamctl_test::ack_line;
using tamctl_test::ClientFixture;
using tamctl_test::event_line;
using tamctl_test::FakeOwner;
using tamctl_test::ipc;
using tamctl_test::snapshot_line;

class SessionTest : public ClientFixture {
 protected:
  // Opening the session and each refresh wait for an owner that answers.
  SessionOptions options() const {
    // Both the session's own opening and each refresh wait up to kAnswerBound for an owner that
    // answers.
    SessionOptions o;
    o.timeouts = timeouts();
    o.readiness_wait = kAnswerBound;
    return o;
  }

  ClientSession open() {
    // A failed open is thrown with its display text, so a test that needs a session stops at once
    // with a readable reason.
    auto session = tamctl_test::run_on(io, ClientSession::open(io.get_executor(), search(), options()));
    if (!session) throw std::runtime_error(session.error().display());
    return std::move(*session);
  }

  std::expected<LiveSubscription, CoreError> subscribe(ClientSession& session,
                                                       std::optional<ResumePoint> resume = std::nullopt) {
    // With no resume point the session starts from a snapshot. With one, it first offers that
    // point to the owner.
    return tamctl_test::run_on(io, session.subscribe_from_snapshot(std::move(resume)));
  }

  // Sequence numbers delivered until the subscription ends.
  std::vector<std::uint64_t> drain(LiveSubscription& live) {
    // next() yields an empty optional once the stream ends, which happens when the scripted owner
    // closes after its last line. The loop therefore returns every delivered sequence in order.
    return tamctl_test::run_on(io, [](LiveSubscription& l) -> asio::awaitable<std::vector<std::uint64_t>> {
      std::vector<std::uint64_t> seen;
      while (auto event = co_await l.events.next()) seen.push_back(event->sequence);
      co_return seen;
    }(live));
  }

  // Subscriptions are answered with `ack_gaps[i]` for the i-th subscribe
  // (no gap once the list is used up), then these events, then the owner
  // hangs up.
  void script_subscriptions(std::vector<bool> ack_gaps, std::vector<std::uint64_t> events) {
    // `count` lives in the mutable lambda and counts only subscribe requests across calls. Every
    // other command falls through to the standard answers, so snapshot still reports owner.cursor.
    owner.script = [this, ack_gaps, events, count = std::size_t{0}](const IpcRequest& request) mutable {
      if (request.command != "subscribe") return owner.standard_answer(request);
      // An index past the list means no gap. For example, with {true} the first subscribe is
      // refused with a gap and the second is not.
      const bool gap = count < ack_gaps.size() && ack_gaps[count];
      ++count;
      // The ack carries owner.cursor as it stands when the request arrives.
      FakeOwner::Answer answer{{ack_line(owner.record().epoch, owner.cursor, gap)}};
      // A gapped ack is sent with no events, and the connection then closes as Answer's default
      // says.
      if (!gap) {
        for (auto sequence : events) answer.lines.push_back(event_line(owner.record().epoch, sequence));
      }
      return answer;
    };
  }

  std::string subscribe_params(std::size_t index) const {
    std::size_t seen = 0;
    for (const auto& request : owner.requests) {
      if (request.command != "subscribe") continue;
      if (seen++ == index) return launcher_core::json::to_text(request.params);
    }
    return "<none>";
  }
};

TEST_F(SessionTest, RequestsUseTheRecordOfTheOwnerFoundReady) {
  owner.start();
  ClientSession session = open();
  auto games =
      tamctl_test::run_on(io, launcher_core::owner_client::call<launcher_core::command_table::ListGames>(session));
  ASSERT_TRUE(games) << games.error().display();
  // Opening the session sends a list_games of its own, and the call sends the second. Both are
  // counted because requests was not cleared.
  EXPECT_EQ(owner.commands(), (std::vector<std::string>{"list_games", "list_games"}));
  EXPECT_EQ(owner.requests.back().auth_token, owner.record().auth_token);
}

TEST_F(SessionTest, FirstSubscriptionOfAQuietOwnerCarriesNoSnapshot) {
  owner.start();
  owner.cursor = 5;
  script_subscriptions({}, {6, 7});
  ClientSession session = open();
  // Clearing drops the requests sent while opening, so commands() shows only what subscribing
  // sent.
  owner.requests.clear();
  auto live = subscribe(session);
  ASSERT_TRUE(live) << live.error().display();
  EXPECT_EQ(owner.commands(), (std::vector<std::string>{"snapshot", "subscribe"}));
  // The snapshot reported cursor 5, so the subscription asks for events after 5 in this epoch. The
  // ack has no gap, so the snapshot is not handed over, and live->cursor stays 5.
  EXPECT_EQ(subscribe_params(0), R"({"since_sequence":5,"epoch":")" + owner.record().epoch + R"("})");
  EXPECT_EQ(live->snapshot, std::nullopt);
  EXPECT_EQ(live->epoch, owner.record().epoch);
  EXPECT_EQ(live->cursor, 5u);
  EXPECT_EQ(drain(*live), (std::vector<std::uint64_t>{6, 7}));
}

TEST_F(SessionTest, AResumePointTheOwnerStillCoversNeedsNoSnapshot) {
  owner.start();
  owner.cursor = 9;
  // Replayed events come first; the one at the resume point is not repeated.
  script_subscriptions({}, {3, 4, 5});
  ClientSession session = open();
  owner.requests.clear();
  auto live = subscribe(session, ResumePoint{owner.record().epoch, 3});
  ASSERT_TRUE(live) << live.error().display();
  // The resume point is in the owner's current epoch, so no snapshot is taken before the
  // subscribe.
  EXPECT_EQ(owner.commands(), (std::vector<std::string>{"subscribe"}));
  EXPECT_EQ(live->snapshot, std::nullopt);
  EXPECT_EQ(live->cursor, 3u);
  // Event 3 equals the resume cursor and is dropped, so only 4 and 5 reach the caller.
  EXPECT_EQ(drain(*live), (std::vector<std::uint64_t>{4, 5}));
}

TEST_F(SessionTest, AResumePointTheOwnerNoLongerHoldsStartsOverFromASnapshot) {
  owner.start();
  owner.cursor = 40;
  script_subscriptions({true}, {41});
  ClientSession session = open();
  owner.requests.clear();
  auto live = subscribe(session, ResumePoint{owner.record().epoch, 2});
  ASSERT_TRUE(live) << live.error().display();
  // The gap on the first ack makes the client take a snapshot at cursor 40 and subscribe again.
  // The second ack has no gap, so event 41 follows.
  EXPECT_EQ(owner.commands(), (std::vector<std::string>{"subscribe", "snapshot", "subscribe"}));
  ASSERT_TRUE(live->snapshot);
  EXPECT_EQ(live->snapshot->cursor, 40u);
  EXPECT_EQ(live->cursor, 40u);
  EXPECT_EQ(drain(*live), (std::vector<std::uint64_t>{41}));
}

TEST_F(SessionTest, ConvergenceGivesUpAfterThreeRoundsOfGaps) {
  owner.start();
  // Four gaps are scripted, so a fourth round would still gap. The failure therefore comes from
  // the three-round limit, not from the gaps running out.
  script_subscriptions({true, true, true, true}, {});
  ClientSession session = open();
  owner.requests.clear();
  EXPECT_EQ(subscribe(session),
            std::unexpected(ipc("subscription cannot converge after 3 snapshot rounds; event log is churning")));
  EXPECT_EQ(owner.commands(),
            (std::vector<std::string>{"snapshot", "subscribe", "snapshot", "subscribe", "snapshot", "subscribe"}));
}

TEST_F(SessionTest, AGapInTheFirstRoundHandsTheLastSnapshotOver) {
  owner.start();
  // The first two rounds gap and the third does not, so the third round's snapshot is handed over
  // with the subscription.
  script_subscriptions({true, true}, {});
  ClientSession session = open();
  owner.requests.clear();
  auto live = subscribe(session);
  ASSERT_TRUE(live) << live.error().display();
  EXPECT_EQ(owner.commands(),
            (std::vector<std::string>{"snapshot", "subscribe", "snapshot", "subscribe", "snapshot", "subscribe"}));
  EXPECT_TRUE(live->snapshot);
}

// Only events of the subscription's owner life above its cursor pass.
TEST_F(SessionTest, ThePumpDropsWhatTheCallerAlreadyHas) {
  // The ack's cursor is 10. Events 9 and 10 are at or below it and are dropped; event 12 is above
  // it but belongs to another epoch and is dropped too. Only 11 passes.
  owner.start();
  owner.cursor = 10;
  owner.script = [this](const IpcRequest& request) {
    if (request.command != "subscribe") return owner.standard_answer(request);
    const std::string epoch = owner.record().epoch;
    return FakeOwner::Answer{{ack_line(epoch, 10, false), event_line(epoch, 9), event_line(epoch, 10),
                              event_line("another-life", 12), event_line(epoch, 11)}};
  };
  ClientSession session = open();
  auto live = subscribe(session);
  ASSERT_TRUE(live);
  EXPECT_EQ(drain(*live), (std::vector<std::uint64_t>{11}));
}

// With the standard answers, a subscription stays open. Each settle lets both sides' pending work
// run, so the owner records a client close only once the events have been destroyed.
TEST_F(SessionTest, DroppingTheEventsClosesTheSubscriptionConnection) {
  owner.start();
  ClientSession session = open();
  auto live = subscribe(session);
  ASSERT_TRUE(live);
  tamctl_test::settle(io);
  EXPECT_EQ(owner.closed_by_client, 0);
  { auto dropped = std::move(live->events); }
  tamctl_test::settle(io);
  EXPECT_EQ(owner.closed_by_client, 1);
}

// The whole road across an owner restart: the live stream ends, the stale
// record fails, the refresh reports the new life, and the resumed
// subscription starts over from the new owner's snapshot.
TEST_F(SessionTest, ASessionResumesAfterAnOwnerRestart) {
  owner.start();
  owner.cursor = 3;
  script_subscriptions({}, {4});
  ClientSession session = open();
  auto live = subscribe(session);
  ASSERT_TRUE(live);
  const std::string old_epoch = live->epoch;
  EXPECT_EQ(drain(*live), (std::vector<std::uint64_t>{4}));

  const std::string old_token = owner.record().auth_token;
  // start on a running owner first stops it, then publishes a new record. The session still holds
  // the old one until it refreshes.
  owner.start();  // a new port, token and epoch
  owner.cursor = 1;
  script_subscriptions({}, {2});
  owner.requests.clear();

  // The session still uses the stale record, so this attempt fails with an IpcError before any
  // refresh.
  auto stale = subscribe(session, ResumePoint{old_epoch, 4});
  ASSERT_FALSE(stale);
  EXPECT_TRUE(stale.error().is<CoreError::IpcError>()) << stale.error().display();

  auto restarted = tamctl_test::run_on(io, session.refresh_owner_endpoint());
  // true reports that the owner found is a new life with a new token.
  EXPECT_EQ(restarted, true);
  EXPECT_NE(owner.record().auth_token, old_token);

  owner.requests.clear();
  auto resumed = subscribe(session, ResumePoint{old_epoch, 4});
  ASSERT_TRUE(resumed) << resumed.error().display();
  // The old life's resume point is not offered to the new owner at all.
  EXPECT_EQ(owner.commands(), (std::vector<std::string>{"snapshot", "subscribe"}));
  EXPECT_EQ(owner.requests.front().auth_token, owner.record().auth_token);
  ASSERT_TRUE(resumed->snapshot);
  EXPECT_EQ(resumed->snapshot->epoch, owner.record().epoch);
  EXPECT_EQ(resumed->epoch, owner.record().epoch);
  EXPECT_EQ(drain(*resumed), (std::vector<std::uint64_t>{2}));
}

TEST_F(SessionTest, ARefreshThatFindsNoOwnerKeepsTheOldRecord) {
  owner.start();
  // The session holds the record without a wait of its own, so that only
  // the refresh, which runs out, waits the short window.
  SessionOptions short_wait = options();
  // Only this refresh window is short. hold builds the session straight from the record, without
  // waiting for a ready owner.
  short_wait.readiness_wait = std::chrono::milliseconds{300};
  ClientSession session = ClientSession::hold(io.get_executor(), search(), owner.record(), short_wait);
  const auto before = owner.record();
  owner.stop();
  // The listener is closed, so the refresh keeps waiting until the 300 ms window runs out and
  // reports the timeout.
  auto refreshed = tamctl_test::run_on(io, session.refresh_owner_endpoint());
  ASSERT_FALSE(refreshed);
  EXPECT_TRUE(refreshed.error().display().starts_with("ipc error: timed out after 300ms"))
      << refreshed.error().display();
  // A failed refresh leaves the session's record exactly as it was before the stop.
  EXPECT_EQ(tamctl_test::run_on(io, session.current_record()), before);
}

TEST_F(SessionTest, ARefreshOfTheSameOwnerReportsNoRestart) {
  owner.start();
  ClientSession session = open();
  // The same owner is still running, so the refresh finds the record it already holds and reports
  // false.
  EXPECT_EQ(tamctl_test::run_on(io, session.refresh_owner_endpoint()), false);
}

TEST_F(SessionTest, TheActivationStatusIsAskedOfAFreshSession) {
  owner.start();
  owner.script = [this](const IpcRequest& request) {
    if (request.command != "self_update_activation_status") return owner.standard_answer(request);
    return FakeOwner::Answer{{R"({"success":true,"data":null})"}};
  };
  auto proof = tamctl_test::run_on(
      io, launcher_core::owner_client::fetch_owner_activation_status(io.get_executor(), search(), options()));
  // Null data on success is still an error: a present payload is required.
  EXPECT_EQ(proof, std::unexpected(ipc("Successful response missing payload")));
  // The fresh session sends list_games before the status request, as opening a session does in the
  // tests above.
  EXPECT_EQ(owner.commands(), (std::vector<std::string>{"list_games", "self_update_activation_status"}));
}

}  // namespace
