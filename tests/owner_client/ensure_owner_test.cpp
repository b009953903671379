// Making sure an owner answers before a command, starting one when none
// does, and saying what became of the owner it started when none answers.
#include "owner_client/ensure_owner.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "command_table/games_commands.hpp"
#include "owner_client/call.hpp"
#include "owner_client/client_fixture.hpp"
#include "owner_client/session.hpp"

namespace {

using launcher_core::discovery::IpcInfo;
using launcher_core::owner_client::ClientSession;
using launcher_core::owner_client::ensure_owner;
using launcher_core::owner_client::OwnerCommand;
using launcher_core::owner_client::OwnerStartFailure;
using launcher_core::owner_client::OwnerStartWaits;
using launcher_core::owner_client::StartedOwner;
using launcher_core::protocol::CoreError;
using platform::ChildExit;
using tamctl_test::ClientFixture;

// What the started owner does, as the test scripts it.
struct Script {
  bool publishes = false;         // the scripted owner starts serving
  std::string writes;             // on standard error, at once
  std::optional<ChildExit> ends;  // ended at the first look
};

// A started owner whose every answer is scripted.
class ScriptedStart final : public StartedOwner {
 public:
  ScriptedStart(Script script, bool& left_running) : script_(std::move(script)), left_running_(left_running) {}
  std::uint32_t pid() const override { return 4242; }
  std::string read_error_output() override { return std::exchange(script_.writes, std::string()); }
  std::optional<ChildExit> ended() override { return script_.ends; }
  void leave_running() override { left_running_ = true; }

 private:
  Script script_;
  bool& left_running_;
};

class OwnerStartTest : public ClientFixture {
 protected:
  // Both waits are short by default, for the cases that wait them out: the
  // first finds nothing, the second names itself in the error. A case that
  // expects an answer, or an end of the started owner, gives the wait it
  // expects that in kAnswerBound, since the wait ends as soon as it comes.
  std::expected<IpcInfo, OwnerStartFailure> ensure(
      std::optional<Script> script, std::chrono::milliseconds before_start = std::chrono::milliseconds{50},
      std::chrono::milliseconds after_start = std::chrono::milliseconds{100}) {
    auto start = [this, script](const OwnerCommand& started) -> platform::IoResult<std::unique_ptr<StartedOwner>> {
      calls.push_back(started);
      if (!script) return std::unexpected(platform::io_error(ENOENT, "spawn", started.program));
      if (script->publishes) owner.start();
      return std::make_unique<ScriptedStart>(*script, left_running);
    };
    OwnerStartWaits waits;
    waits.before_start = before_start;
    waits.after_start = after_start;
    return tamctl_test::run_on(io, ensure_owner(search(), command, start, waits, timeouts()));
  }

  // The wait's own error when it ran out after the start.
  std::string ran_out() const {
    return "ipc error: timed out after 100ms waiting for active core owner at " + root.path() + diagnostic();
  }

  // What the files of a root where no owner ever published say.
  std::string diagnostic() const {
    return "; no daemon ever published discovery; owner-ipc.json missing; owner.lock missing (ipc error: No active "
           "core owner found (missing " +
           root.path() + "/owner-ipc.json))";
  }

  const OwnerCommand command{"/opt/tamctl/bin/tamctl", {"--daemon", "--root", root.path(), "--dev"}};
  std::vector<OwnerCommand> calls;
  bool left_running = false;
};

TEST_F(OwnerStartTest, NoOwnerStartsExactlyOneWithTheOwnerArguments) {
  auto ready = ensure(Script{.publishes = true}, std::chrono::milliseconds{50}, kAnswerBound);
  EXPECT_TRUE(ready) << ready.error().error.display();
  EXPECT_EQ(calls, std::vector<OwnerCommand>{command});
  EXPECT_EQ(owner.commands(), std::vector<std::string>{"list_games"});
  // The owner that answered is no longer watched, and runs on.
  EXPECT_TRUE(left_running);
}

TEST_F(OwnerStartTest, AnOwnerThatAnswersIsUsedWithoutAStart) {
  owner.start();
  auto ready = ensure(Script{}, kAnswerBound);
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->epoch, owner.record().epoch);
  EXPECT_TRUE(calls.empty());
}

// A warm command: one connection proves the owner ready, one carries the
// request; the session holds the proven record rather than probing again.
TEST_F(OwnerStartTest, TheSessionHoldsTheOwnerJustFoundReady) {
  owner.start();
  auto ready = ensure(Script{}, kAnswerBound);
  ASSERT_TRUE(ready);
  ClientSession session = ClientSession::hold(io.get_executor(), search(), std::move(*ready));
  auto games =
      tamctl_test::run_on(io, launcher_core::owner_client::call<launcher_core::command_table::ListGames>(session));
  ASSERT_TRUE(games) << games.error().display();
  EXPECT_EQ(owner.accepted, 2);
  EXPECT_EQ(owner.commands(), (std::vector<std::string>{"list_games", "list_games"}));
  EXPECT_EQ(owner.requests.back().auth_token, owner.record().auth_token);
}

// Whatever kept the first wait from finding an owner, even another flavor,
// is forgotten and an owner is started.
TEST_F(OwnerStartTest, AForeignFlavorStillLeadsToAStart) {
  tamctl_test::FakeOwner staff(io, root.path(), "staff");
  staff.start();
  auto outcome = ensure(Script{});
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_EQ(outcome, std::unexpected(OwnerStartFailure{
                         CoreError::InvalidArgument{
                             "discovery", "owner flavor mismatch: discovery advertises 'staff', expected 'public'"},
                         ""}));
}

TEST_F(OwnerStartTest, AFailedStartIsAnIoErrorWithTheSystemsText) {
  EXPECT_EQ(ensure(std::nullopt), std::unexpected(OwnerStartFailure{CoreError::Io{"No such file or directory"}, ""}));
}

// The started owner ends in failure: the wait stops at once, well before
// its bound. Nothing timed out: the error says how the owner ended, and the
// note what it wrote.
TEST_F(OwnerStartTest, AStartedOwnerThatFailsEndsTheWaitAtOnceWithWhatItSaid) {
  const std::string error_line = R"({"error":"Io","details":"failed to secure owner directory: Not a directory"})";
  const std::string long_output = std::string(1000, 'x') + "\n" + std::string(4000, 'y') + "\n";
  const struct {
    const char* label;
    Script script;
    std::string fate;
    std::string note;
  } cases[] = {
      {"an error line and status 1",
       {.writes = error_line + "\n", .ends = ChildExit{ChildExit::Kind::exited, 1}},
       "exited with status 1",
       "it wrote:\n" + error_line + "\n"},
      {"killed, silent",
       {.ends = ChildExit{ChildExit::Kind::signalled, 9}},
       "was killed by signal 9",
       "it wrote nothing\n"},
      {"a last line without its line feed",
       {.writes = "half a line", .ends = ChildExit{ChildExit::Kind::exited, 101}},
       "exited with status 101",
       "it wrote:\nhalf a line\n"},
      {"more than is kept",
       {.writes = long_output, .ends = ChildExit{ChildExit::Kind::exited, 1}},
       "exited with status 1",
       "it wrote (the last 4096 of 5002 bytes):\n" + long_output.substr(long_output.size() - 4096)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto outcome = ensure(c.script, std::chrono::milliseconds{50}, kAnswerBound);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().error.display(), "ipc error: the owner started for this command (pid 4242) " + c.fate +
                                                   " before it was ready at " + root.path() + diagnostic());
    EXPECT_EQ(outcome.error().note, c.note);
  }
}

// Ends that are no failure of the start: the wait goes on, and an owner
// that answers then is used.
TEST_F(OwnerStartTest, AHandOverOrAYieldToTheLockHolderWaitsOnForTheOwner) {
  const Script ends[] = {
      {.publishes = true,
       .writes = "owner relaunched as selected generation '/x/generation/tamctl.AppImage' (0.9.0)\n",
       .ends = ChildExit{ChildExit::Kind::exited, 0}},
      {.publishes = true,
       .writes = R"({"error":"LockError","details":{"reason":"owner lock on )" + root.path() +
                 R"(/owner.lock held by another process: Resource temporarily unavailable"}})"
                 "\n",
       .ends = ChildExit{ChildExit::Kind::exited, 1}},
  };
  for (const auto& end : ends) {
    auto ready = ensure(end, std::chrono::milliseconds{50}, kAnswerBound);
    ASSERT_TRUE(ready) << ready.error().error.display();
    EXPECT_EQ(ready->epoch, owner.record().epoch);
    owner.stop();
    std::filesystem::remove(root.path() + "/owner-ipc.json");
  }
}

// The wait runs out: its error as it always was, and a note on the started
// owner with the way to watch an owner start in the foreground.
TEST_F(OwnerStartTest, AWaitThatRunsOutSaysWhatTheStartedOwnerDidAndHowToWatchAStart) {
  const std::string foreground = "tamctl --root " + root.path() + " --daemon --dev";
  const std::string lock_line = R"({"error":"LockError","details":{"reason":"held"}})";
  const struct {
    const char* label;
    Script script;
    std::string note;
  } cases[] = {
      {"still running",
       {},
       "the owner started for this command (pid 4242) still runs and has not answered\nto watch an owner start, "
       "stop this one (kill 4242) and run `" +
           foreground + "`\n"},
      {"handed over",
       {.writes = "owner relaunched as selected generation '/x/g/tamctl.AppImage' (0.9.0)\n",
        .ends = ChildExit{ChildExit::Kind::exited, 0}},
       "the owner started for this command (pid 4242) exited with status 0; it wrote:\nowner relaunched as selected "
       "generation '/x/g/tamctl.AppImage' (0.9.0)\nto watch an owner start, run `" +
           foreground + "`\n"},
      {"yielded to a lock holder",
       {.writes = lock_line + "\n", .ends = ChildExit{ChildExit::Kind::exited, 1}},
       "the owner started for this command (pid 4242) exited with status 1; it wrote:\n" + lock_line +
           "\nto watch an owner start, run `" + foreground + "`\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    left_running = false;
    auto outcome = ensure(c.script);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().error.display(), ran_out());
    EXPECT_EQ(outcome.error().note, c.note);
    EXPECT_TRUE(left_running);
  }
}

}  // namespace
