// The two reads that may be sent twice: after LockError, IpcError or
// AuthenticationFailed, whether the transport met it or the owner answered
// it, one refresh of the discovery record and one resend; after anything
// else, and for every other command, none.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "runner/runner_fixture.hpp"

namespace {

using launcher_core::protocol::CoreError;
using launcher_core::protocol::IpcRequest;
using tamctl::process::ExitCode;
using tamctl_test::FakeOwner;
using tamctl_test::RunnerFixture;
using tamctl_test::success_with;

class RunnerRetryTest : public RunnerFixture {
 protected:
  // The i-th request is answered with `lines[i]`, later ones as usual.
  void script_answers(std::vector<std::string> lines) {
    owner.script = [this, lines, count = std::size_t{0}](const IpcRequest& request) mutable {
      if (count < lines.size()) return FakeOwner::Answer{{lines[count++]}};
      return owner.standard_answer(request);
    };
  }
};

const std::string kGames = R"({"games":[]})";

// The refresh waits for a ready owner, whose probe is a list_games of its
// own: so a retry of list_games reads as three requests and one of
// snapshot as snapshot, list_games, snapshot.
TEST_F(RunnerRetryTest, ARestartLikeErrorGivesOneRefreshAndOneResend) {
  const CoreError errors[] = {
      CoreError::LockError{"owner lock is held by another process"},
      CoreError::IpcError{"Owner closed connection before sending response"},
      CoreError::AuthenticationFailed{"token mismatch"},
  };
  for (const auto& error : errors) {
    SCOPED_TRACE(error.debug());
    {
      auto session = open_session();
      script_answers({tamctl_test::failure_line(error), success_with(kGames), success_with(R"({"games":[],"x":1})")});
      const auto outcome = run_in(session, {"list_games"});
      EXPECT_EQ(request_lines(),
                (std::vector<std::string>{"list_games null {}", "list_games null {}", "list_games null {}"}));
      EXPECT_EQ(outcome.out, "{\"games\":[]}\n");
      EXPECT_EQ(outcome.exit, ExitCode::success);
    }
    {
      auto session = open_session();
      script_answers({tamctl_test::failure_line(error)});
      const auto outcome = run_in(session, {"snapshot"});
      EXPECT_EQ(owner.commands(), (std::vector<std::string>{"snapshot", "list_games", "snapshot"}));
      EXPECT_TRUE(outcome.out.starts_with("{\"games\":[],\"instances\":[]")) << outcome.out;
      EXPECT_EQ(outcome.err, "");
      EXPECT_EQ(outcome.exit, ExitCode::success);
    }
  }
}

TEST_F(RunnerRetryTest, OtherErrorsAndOtherCommandsAreNeverResent) {
  const struct {
    std::vector<std::string> words;
    CoreError error;
    std::string err;
  } cases[] = {
      {{"list_games"},
       CoreError::NotFound{"game", "quon"},
       "{\"error\":\"NotFound\",\"details\":{\"entity\":\"game\",\"id\":\"quon\"}}\n"},
      {{"snapshot"},
       CoreError::InvalidArgument{"snapshot", "no"},
       "{\"error\":\"InvalidArgument\",\"details\":{\"command\":\"snapshot\",\"message\":\"no\"}}\n"},
      {{"get_settings"},
       CoreError::IpcError{"stale"},
       "{\"error\":\"IpcError\",\"details\":{\"message\":\"stale\"}}\n"},
      {{"cancel_operation", "--operation-id", "op"},
       CoreError::LockError{"held"},
       "{\"error\":\"LockError\",\"details\":{\"reason\":\"held\"}}\n"},
      {{"launch", "--game", "quon"},
       CoreError::AuthenticationFailed{"token mismatch"},
       "{\"error\":\"AuthenticationFailed\",\"details\":{\"message\":\"token mismatch\"}}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    owner.script = [this](const IpcRequest& request) { return owner.standard_answer(request); };
    auto session = open_session();
    script_answers({tamctl_test::failure_line(c.error)});
    const auto outcome = run_in(session, c.words);
    EXPECT_EQ(owner.requests.size(), 1U);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(outcome.exit, ExitCode::failure);
  }
}

// The owner restarted under a new port and token since the session was
// built: the first attempt cannot reach it, the refresh finds the new one.
TEST_F(RunnerRetryTest, AReadFollowsAnOwnerRestartedSinceTheSessionWasBuilt) {
  auto session = open_session();
  owner.start();
  owner.requests.clear();
  const auto outcome = run_in(session, {"list_games"});
  EXPECT_EQ(request_lines(), (std::vector<std::string>{"list_games null {}", "list_games null {}"}));
  EXPECT_EQ(outcome.out, "{\"games\":[]}\n");
  EXPECT_EQ(outcome.exit, ExitCode::success);
}

// Both attempts fail: the second error is the answer; two requests, one
// refresh.
TEST_F(RunnerRetryTest, TheSecondAttemptsErrorIsFinal) {
  auto session = open_session();
  script_answers({tamctl_test::failure_line(CoreError::IpcError{"first"}), success_with(kGames),
                  tamctl_test::failure_line(CoreError::IpcError{"second"})});
  const auto outcome = run_in(session, {"snapshot"});
  EXPECT_EQ(owner.commands(), (std::vector<std::string>{"snapshot", "list_games", "snapshot"}));
  EXPECT_EQ(outcome.err, "{\"error\":\"IpcError\",\"details\":{\"message\":\"second\"}}\n");
  EXPECT_EQ(outcome.exit, ExitCode::failure);
}

// No ready owner within the refresh's wait: its error is the answer and
// nothing is resent.
TEST_F(RunnerRetryTest, AFailedRefreshIsFinalAndNothingIsResent) {
  auto session = hold_session(std::chrono::milliseconds{300});
  owner.script = [](const IpcRequest& request) {
    if (request.command == "snapshot") {
      return FakeOwner::Answer{{tamctl_test::failure_line(CoreError::LockError{"restarting"})}};
    }
    return FakeOwner::Answer{{tamctl_test::failure_line(CoreError::LockError{"not ready"})}};
  };
  const auto outcome = run_in(session, {"snapshot"});
  std::size_t snapshots = 0;
  for (const auto& command : owner.commands()) snapshots += command == "snapshot" ? 1 : 0;
  EXPECT_EQ(snapshots, 1U);
  EXPECT_TRUE(outcome.err.starts_with("{\"error\":\"IpcError\",\"details\":{\"message\":\"timed out after "))
      << outcome.err;
  EXPECT_EQ(outcome.exit, ExitCode::failure);
}

}  // namespace
