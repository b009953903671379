// An install or a self-update's apply whose request reached the owner and
// whose answer the connection lost: the client asks the owner that serves
// now, once, how it ended, and reports the error only when that owner
// cannot tell, with a line that says what it learned.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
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

const std::string kLost =
    R"({"error":"IpcError","details":{"message":"Owner closed connection before sending response"}})"
    "\n";
const std::vector<std::string> kInstall = {"install_update", "--game",         "tamsel", "--channel",
                                           "live",           "--operation-id", "op-1"};
const std::vector<std::string> kApply = {"apply_self_update", "--operation-id", "op-2"};
const std::string kInstalled = R"({"installed":"abc","generation":1,"verified_files":3})";
const std::string kApplying = R"({"state":"applying","restart_required":true})";

class LostAnswerTest : public RunnerFixture {
 protected:
  // The first request of `command` is never answered: `meanwhile` runs
  // (an owner restart, say) and its connection closes. Every later request
  // is answered by `answer` when it gives a line, else as usual.
  void lose_first(const std::string& command, std::function<void()> meanwhile,
                  std::function<std::string(const IpcRequest&)> answer = {}) {
    owner.script = [this, command, meanwhile, answer, lost = false](const IpcRequest& request) mutable {
      if (request.command == command && !lost) {
        lost = true;
        if (meanwhile) meanwhile();
        return FakeOwner::Answer{};
      }
      if (answer) {
        if (std::string line = answer(request); !line.empty()) return FakeOwner::Answer{{line}};
      }
      return owner.standard_answer(request);
    };
  }
  // The owner restarts under a new epoch (and `version`), as a self-update's
  // new generation or a restarted owner does.
  std::function<void()> restart(std::string version = "0.1.0") {
    return [this, version] {
      owner.version = version;
      owner.start();
    };
  }
  // The command names of the requests the owner read.
  std::vector<std::string> sent() const { return owner.commands(); }
};

// The same owner life answers the same request again from its admission
// table: that answer is printed, the operation never ran twice.
TEST_F(LostAnswerTest, TheSameOwnerIsAskedTheSameRequestAgain) {
  const struct {
    std::vector<std::string> words;
    std::string answer;
  } cases[] = {{kInstall, kInstalled}, {kApply, kApplying}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words[0]);
    auto session = open_session();
    lose_first(c.words[0], {}, [&](const IpcRequest& request) {
      return request.command == c.words[0] ? success_with(c.answer) : std::string();
    });
    const auto outcome = run_in(session, c.words);
    EXPECT_EQ(outcome.out, c.answer + "\n");
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.exit, ExitCode::success);
    // The refresh's readiness probe between the two, which are the same
    // line: same operation id, same params.
    const auto lines = request_lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "list_games null {}");
    EXPECT_EQ(lines[2], lines[0]);
  }
}

// Nothing can be asked of an operation without an id, and a new owner
// life knows nothing of an install the old one ran.
TEST_F(LostAnswerTest, AnInstallTheOwnerServingNowCannotTellOfIsReportedWithWhy) {
  const struct {
    const char* label;
    std::vector<std::string> words;
    bool restarts;
    std::string err;
    std::vector<std::string> sent;
  } cases[] = {
      {"no operation id",
       {"install_update", "--game", "tamsel", "--channel", "live"},
       false,
       kLost,
       {"install_update"}},
      {"another owner life",
       kInstall,
       true,
       kLost + "the owner (pid 4242) ended before it answered install_update; the owner that serves now (pid 4242) "
               "knows nothing of operation 'op-1': how it ended is not known\n",
       {"install_update", "list_games"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto session = open_session();
    lose_first("install_update", c.restarts ? restart() : std::function<void()>{});
    const auto outcome = run_in(session, c.words);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(outcome.exit, ExitCode::failure);
    EXPECT_EQ(sent(), c.sent);
  }
}

TEST_F(LostAnswerTest, NoOwnerAnsweringNowLeavesTheOutcomeUnknown) {
  auto session = hold_session(std::chrono::milliseconds{300});
  lose_first("install_update", [this] { owner.stop(); });
  const auto outcome = run_in(session, kInstall);
  EXPECT_EQ(outcome.err, kLost +
                             "the owner (pid 4242) ended before it answered install_update, and no owner answers now: "
                             "how it ended is not known\n");
  EXPECT_EQ(outcome.exit, ExitCode::failure);
  EXPECT_EQ(sent(), std::vector<std::string>{"install_update"});
}

// The old owner of a self-update ends once the hand-off commits: the new
// owner's activation status tells whether this apply went through.
TEST_F(LostAnswerTest, AnApplyIsAskedOfTheNewOwnersActivationStatus) {
  const auto proof = [this](const std::string& operation_id, const std::string& state = "activation_complete") {
    return success_with(R"({"state":")" + state + R"(","operation_id":")" + operation_id +
                        R"(","nonce":"n","build_identity":"b","owner_pid":4242,"owner_epoch":")" +
                        owner.record().epoch + R"("})");
  };
  const auto not_implemented = [](const std::string& message) {
    return tamctl_test::failure_line(CoreError::NotImplemented{"self_update_activation_status", "plan_18", message});
  };
  const std::string no_proof =
      "the owner (pid 4242) ended before it answered apply_self_update; asked how it ended, "
      "the owner that serves now (pid 4242, version ";
  const struct {
    const char* label;
    std::vector<std::string> words;
    std::string version;  // the new owner's
    std::function<std::string()> status;
    std::string out, err;
  } cases[] = {
      {"a proof of this apply", kApply, "0.2.0", [&] { return proof("op-2"); }, kApplying + "\n", ""},
      {"a proof, the apply without an id",
       {"apply_self_update"},
       "0.2.0",
       [&] { return proof("op-selfup-1-2"); },
       kApplying + "\n",
       ""},
      {"finalized, another version serves", kApply, "0.2.0",
       [&] { return not_implemented("activation commit already retired"); }, kApplying + "\n", ""},
      {"a proof of another apply", kApply, "0.2.0", [&] { return proof("op-other"); }, "",
       kLost + no_proof + "0.2.0) holds no proof of it: an activation of operation 'op-other' (activation_complete)\n"},
      // Before the winner's commit the update may still roll back.
      {"a proof of this apply still stabilizing", kApply, "0.2.0", [&] { return proof("op-2", "stabilizing"); }, "",
       kLost + no_proof + "0.2.0) holds no proof of it: an activation of operation 'op-2' (stabilizing)\n"},
      {"finalized, the same version serves", kApply, "0.1.0",
       [&] { return not_implemented("activation commit already retired"); }, "",
       kLost + no_proof +
           "0.1.0) holds no proof of it: command 'self_update_activation_status' not implemented (owned by plan_18): "
           "activation commit already retired\n"},
      {"rolled back", kApply, "0.1.0",
       [&] { return not_implemented("self-update has nothing to prove (state 'rolled_back')"); }, "",
       kLost + no_proof +
           "0.1.0) holds no proof of it: command 'self_update_activation_status' not implemented (owned by plan_18): "
           "self-update has nothing to prove (state 'rolled_back')\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    owner.version = "0.1.0";
    owner.start();
    auto session = open_session();
    lose_first("apply_self_update", restart(c.version), [&](const IpcRequest& request) {
      return request.command == "self_update_activation_status" ? c.status() : std::string();
    });
    const auto outcome = run_in(session, c.words);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(outcome.exit, c.out.empty() ? ExitCode::failure : ExitCode::success);
    // Asked once; the apply itself is never sent to the new owner.
    EXPECT_EQ(sent(), (std::vector<std::string>{"apply_self_update", "list_games", "self_update_activation_status"}));
  }
}

}  // namespace
