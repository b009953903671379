// Making sure an owner answers before a command, starting one when none
// does.
#include "owner_client/ensure_owner.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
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
using launcher_core::owner_client::OwnerStartWaits;
using launcher_core::protocol::CoreError;
using tamctl_test::ClientFixture;

struct SpawnCall {
  std::string program;
  std::vector<std::string> args;
  bool operator==(const SpawnCall&) const = default;
};

class OwnerStartTest : public ClientFixture {
 protected:
  // What the spawn does besides being recorded.
  enum class Effect { start_owner, start_nothing, fail };

  // The first wait is short by default because most cases want it to find
  // nothing; a case that expects an answer gives it room, since it ends as
  // soon as the owner answers.
  std::expected<IpcInfo, CoreError> ensure(Effect effect,
                                           std::chrono::milliseconds before_start = std::chrono::milliseconds{50}) {
    auto spawn = [this, effect](const std::string& program,
                                const std::vector<std::string>& args) -> platform::IoResult<void> {
      calls.push_back({program, args});
      if (effect == Effect::fail) return std::unexpected(platform::io_error(ENOENT, "spawn", program));
      if (effect == Effect::start_owner) owner.start();
      return {};
    };
    OwnerStartWaits waits;
    waits.before_start = before_start;
    waits.after_start = std::chrono::milliseconds{100};
    return tamctl_test::run_on(io, ensure_owner(search(), command, spawn, waits, short_timeouts()));
  }

  const OwnerCommand command{"/opt/tamctl/bin/tamctl", {"--daemon", "--root", root.path(), "--dev"}};
  std::vector<SpawnCall> calls;
};

TEST_F(OwnerStartTest, NoOwnerStartsExactlyOneWithTheOwnerArguments) {
  EXPECT_TRUE(ensure(Effect::start_owner));
  EXPECT_EQ(calls, (std::vector<SpawnCall>{{command.program, command.arguments}}));
  EXPECT_EQ(owner.commands(), std::vector<std::string>{"list_games"});
}

TEST_F(OwnerStartTest, AnOwnerThatAnswersIsUsedWithoutAStart) {
  owner.start();
  auto ready = ensure(Effect::start_owner, std::chrono::seconds{30});
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->epoch, owner.record().epoch);
  EXPECT_TRUE(calls.empty());
}

// A warm command: one connection proves the owner ready, one carries the
// request; the session holds the proven record rather than probing again.
TEST_F(OwnerStartTest, TheSessionHoldsTheOwnerJustFoundReady) {
  owner.start();
  auto ready = ensure(Effect::start_owner, std::chrono::seconds{30});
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
  auto outcome = ensure(Effect::start_nothing);
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_EQ(outcome, std::unexpected(CoreError(CoreError::InvalidArgument{
                         "discovery", "owner flavor mismatch: discovery advertises 'staff', expected 'public'"})));
}

TEST_F(OwnerStartTest, AFailedStartIsAnIoErrorWithTheSystemsText) {
  EXPECT_EQ(ensure(Effect::fail), std::unexpected(CoreError(CoreError::Io{"No such file or directory"})));
}

TEST_F(OwnerStartTest, AStartedOwnerThatNeverAnswersEndsInTheWaitsDiagnostic) {
  auto outcome = ensure(Effect::start_nothing);
  EXPECT_EQ(calls.size(), 1u);
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().display().starts_with("ipc error: timed out after 100ms waiting for active core owner"))
      << outcome.error().display();
}

}  // namespace
