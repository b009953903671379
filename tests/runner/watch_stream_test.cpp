// `subscribe`: the acknowledgement, then the events; a lost owner is waited
// out with one "watch reconnect pending" line per attempt, a pause apart,
// until an owner is back. A test ends the endless stream by closing one of
// its outputs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "runner/runner_fixture.hpp"

namespace {

using launcher_core::protocol::CoreError;
using launcher_core::protocol::IpcRequest;
using tamctl::runner::Delivery;
using tamctl_test::FakeOwner;
using tamctl_test::RunnerFixture;
using Clock = std::chrono::steady_clock;

constexpr auto kPause = std::chrono::milliseconds{40};

class WatchStreamTest : public RunnerFixture {
 protected:
  // What the stream wrote, line by line, with the time each err line came.
  struct Watched {
    std::vector<std::string> out;
    std::vector<std::string> err;
    std::vector<Clock::time_point> err_times;
  };

  // Runs `subscribe` with `words` after it until `on_out` or `on_err`
  // answers closed; each is called after the line is recorded.
  Watched watch(const std::vector<std::string>& words, std::function<Delivery(Watched&)> on_out,
                std::function<Delivery(Watched&)> on_err) {
    // Each attempt while no owner answers also waits this long in its
    // refresh.
    auto session = hold_session(std::chrono::milliseconds{250});
    std::vector<std::string> args{"subscribe"};
    args.insert(args.end(), words.begin(), words.end());
    auto [command, dev] = parse(args);
    Watched watched;
    tamctl::runner::RunnerOptions options;
    options.dev_mode = dev;
    options.watch_pause = kPause;
    options.sinks.out = [&](std::string_view line) {
      watched.out.emplace_back(line);
      return on_out(watched);
    };
    options.sinks.err = [&](std::string_view line) {
      watched.err.emplace_back(line);
      watched.err_times.push_back(Clock::now());
      return on_err(watched);
    };
    auto subscribe = std::get<tamctl::cli::ClientCommand>(tamctl::cli::by_role(std::move(command)));
    auto answer = tamctl_test::run_on(io, tamctl::runner::run_client_command(session, std::move(subscribe), options));
    EXPECT_TRUE(answer && answer->is_null());
    return watched;
  }

  static std::function<Delivery(Watched&)> close_out_after(std::size_t lines) {
    return [lines](Watched& w) { return w.out.size() >= lines ? Delivery::closed : Delivery::written; };
  }
  static std::function<Delivery(Watched&)> close_err_after(std::size_t lines) {
    return [lines](Watched& w) { return w.err.size() >= lines ? Delivery::closed : Delivery::written; };
  }

  static std::string ack(const std::string& epoch, std::uint64_t cursor) {
    return "{\"subscribed\":true,\"epoch\":\"" + epoch + "\",\"cursor\":" + std::to_string(cursor) + "}\n";
  }

  // Subscriptions are acknowledged, then get these events and stay open.
  void script_events(std::vector<std::uint64_t> sequences) {
    owner.script = [this, sequences](const IpcRequest& request) {
      if (request.command != "subscribe") return owner.standard_answer(request);
      FakeOwner::Answer answer{{tamctl_test::ack_line(owner.record().epoch, owner.cursor, false)},
                               FakeOwner::Answer::Then::stay_open};
      for (auto s : sequences) answer.lines.push_back(tamctl_test::event_line(owner.record().epoch, s));
      return answer;
    };
  }

  std::string subscribe_params() const {
    for (const auto& request : owner.requests) {
      if (request.command == "subscribe") return launcher_core::json::to_text(request.params);
    }
    return "none";
  }
};

TEST_F(WatchStreamTest, PrintsTheAcknowledgementThenEachEvent) {
  script_events({1, 2});
  const auto watched = watch({}, close_out_after(3), close_err_after(1));
  const std::string epoch = owner.record().epoch;
  EXPECT_EQ(watched.out, (std::vector<std::string>{ack(epoch, 0), tamctl_test::event_line(epoch, 1) + "\n",
                                                   tamctl_test::event_line(epoch, 2) + "\n"}));
  EXPECT_EQ(watched.err, std::vector<std::string>{});
  EXPECT_EQ(owner.commands(), (std::vector<std::string>{"snapshot", "subscribe"}));
}

// `--since` N resumes in the current owner life from N: no snapshot line.
TEST_F(WatchStreamTest, SinceResumesFromTheCurrentEpoch) {
  owner.cursor = 9;
  script_events({8, 9});
  const auto watched = watch({"--since", "7"}, close_out_after(3), close_err_after(1));
  const std::string epoch = owner.record().epoch;
  EXPECT_EQ(subscribe_params(), "{\"since_sequence\":7,\"epoch\":\"" + epoch + "\"}");
  ASSERT_EQ(watched.out.size(), 3U);
  EXPECT_EQ(watched.out[0], ack(epoch, 9));
  EXPECT_EQ(watched.out[1], tamctl_test::event_line(epoch, 8) + "\n");
}

// A stream that ends is not reported: the next subscription's
// acknowledgement follows after a pause, and without an event received the
// start sequence is not used again.
TEST_F(WatchStreamTest, AnEndedStreamIsFollowedByANewSubscriptionSilently) {
  owner.script = [this](const IpcRequest& request) {
    if (request.command != "subscribe") return owner.standard_answer(request);
    return FakeOwner::Answer{{tamctl_test::ack_line(owner.record().epoch, owner.cursor, false)}};
  };
  const auto watched = watch({"--since", "3"}, close_out_after(2), close_err_after(1));
  const std::string epoch = owner.record().epoch;
  EXPECT_EQ(watched.out, (std::vector<std::string>{ack(epoch, 0), ack(epoch, 0)}));
  EXPECT_EQ(watched.err, std::vector<std::string>{});
  std::vector<std::string> subscribes;
  for (const auto& r : owner.requests) {
    if (r.command == "subscribe") subscribes.push_back(launcher_core::json::to_text(r.params));
  }
  ASSERT_EQ(subscribes.size(), 2U);
  EXPECT_EQ(subscribes[0], "{\"since_sequence\":3,\"epoch\":\"" + epoch + "\"}");
  EXPECT_NE(subscribes[1], subscribes[0]);
}

// A refused subscription is never fatal: one line per attempt, no refresh
// for an error that an owner restart does not explain.
TEST_F(WatchStreamTest, ARefusedSubscriptionIsRetriedAfterAPause) {
  const CoreError refusal = CoreError::DevCommandRefused{"subscribe", "not now"};
  owner.script = [this, refusal](const IpcRequest& request) {
    if (request.command != "subscribe") return owner.standard_answer(request);
    return FakeOwner::Answer{{tamctl_test::failure_line(refusal)}};
  };
  const auto watched = watch({}, close_out_after(1), close_err_after(3));
  const std::string line = "watch reconnect pending: " + refusal.display() + "\n";
  EXPECT_EQ(watched.err, (std::vector<std::string>{line, line, line}));
  EXPECT_EQ(watched.out, std::vector<std::string>{});
  EXPECT_EQ(owner.commands(),
            (std::vector<std::string>{"snapshot", "subscribe", "snapshot", "subscribe", "snapshot", "subscribe"}));
  for (std::size_t i = 1; i < watched.err_times.size(); ++i) {
    EXPECT_GE(watched.err_times[i] - watched.err_times[i - 1], kPause);
  }
}

// The owner is killed mid-stream: reconnect lines, a pause apart, until it
// is back under a new endpoint and epoch; then the stream resumes from a
// snapshot of the new life.
TEST_F(WatchStreamTest, AKilledOwnerIsWaitedOutUntilOneIsBack) {
  script_events({1});
  std::string first_epoch = owner.record().epoch;
  auto on_out = [&](Watched& w) {
    if (w.out.size() == 2) owner.stop();  // after the first event
    return w.out.size() >= 4 ? Delivery::closed : Delivery::written;
  };
  auto on_err = [&](Watched& w) {
    if (w.err.size() == 3) owner.start();
    return Delivery::written;
  };
  const auto watched = watch({}, on_out, on_err);
  const std::string second_epoch = owner.record().epoch;
  ASSERT_NE(first_epoch, second_epoch);
  ASSERT_EQ(watched.out.size(), 4U);
  EXPECT_EQ(watched.out[0], ack(first_epoch, 0));
  EXPECT_EQ(watched.out[1], tamctl_test::event_line(first_epoch, 1) + "\n");
  EXPECT_EQ(watched.out[2], ack(second_epoch, 0));
  EXPECT_TRUE(watched.out[3].starts_with("{\"games\":[]")) << watched.out[3];
  EXPECT_NE(watched.out[3].find("\"epoch\":\"" + second_epoch + "\""), std::string::npos) << watched.out[3];
  // Three attempts at least while the owner was gone; a refresh that
  // misses the new owner on a loaded machine adds one more.
  ASSERT_GE(watched.err.size(), 3U);
  for (const auto& line : watched.err) {
    EXPECT_TRUE(line.starts_with("watch reconnect pending: ipc error: ")) << line;
    EXPECT_TRUE(line.ends_with("\n")) << line;
  }
  for (std::size_t i = 1; i < watched.err_times.size(); ++i) {
    EXPECT_GE(watched.err_times[i] - watched.err_times[i - 1], kPause);
  }
}

}  // namespace
