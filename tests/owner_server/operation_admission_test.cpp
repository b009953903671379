// The admission table and the authority leases, without connections.
#include "owner_server/operation_admission.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/use_awaitable.hpp>
#include <string>
#include <vector>

#include "owner_server/authority.hpp"
#include "platform/testing/held_lock.hpp"
#include "support/commands_by_name.hpp"

namespace {

namespace server = launcher_core::owner_server;
using launcher_core::protocol::CoreError;
using server::AdmissionDecision;
using server::AdmissionTable;
using server::OperationOutcome;

// A success outcome whose value is the JSON string of the text.
OperationOutcome success(std::string text) { return {OperationOutcome::Success{launcher_core::json::Value(text)}}; }

// The decision's kind, and what it carries when it carries an outcome.
std::string decided(const AdmissionDecision& d) {
  if (std::holds_alternative<AdmissionDecision::New>(d.value)) return "new";
  if (std::holds_alternative<AdmissionDecision::InFlight>(d.value)) return "in flight";
  if (std::holds_alternative<AdmissionDecision::Conflict>(d.value)) return "conflict";
  // Any decision that is not new, in flight or a conflict must be Completed, or std::get throws.
  const auto& outcome = std::get<AdmissionDecision::Completed>(d.value).outcome;
  auto reply = server::outcome_reply(outcome);
  // A success shows its string value and a failure shows its error's display text; for example,
  // Conflict{"busy"} shows "conflict: busy".
  return "completed " + (reply ? *reply->if_string() : reply.error().display());
}

// The row of a command of the table.
launcher_core::command_table::CommandRow row(std::string_view name) { return *tamctl_test::row_named(name); }

// Records a failure when the decision is not new, and hands back the New alternative with its
// ticket.
AdmissionDecision::New take_new(AdmissionDecision d) {
  EXPECT_EQ(decided(d), "new");
  return std::move(std::get<AdmissionDecision::New>(d.value));
}

TEST(Admission, EachKeyRunsOnceAndIsReplayedOrRefusedAfterwards) {
  std::vector<std::string> observed;
  auto table =
      AdmissionTable::create([&](const launcher_core::command_table::CommandRow& command, std::string_view id) {
        observed.push_back(std::string(command.name) + "/" + std::string(id));
      });

  // The key is the command with the operation id, and the number is checked against it. Repeating
  // both while the operation runs gives in flight, and a different number gives conflict.
  auto first = take_new(table->admit(row("install_update"), "op-1", 11));
  EXPECT_EQ(decided(table->admit(row("install_update"), "op-1", 11)), "in flight");
  EXPECT_EQ(decided(table->admit(row("install_update"), "op-1", 12)), "conflict");
  // The same id under another command is a separate key and is admitted as new.
  EXPECT_EQ(decided(table->admit(row("launch"), "op-1", 99)), "new");  // another command: another key
  std::move(first.ticket).finish(success("done"));
  // Once finished, the same key and number replay the stored outcome instead of running again.
  EXPECT_EQ(decided(table->admit(row("install_update"), "op-1", 11)), "completed done");
  EXPECT_EQ(decided(table->admit(row("install_update"), "op-1", 12)), "conflict");

  auto failing = take_new(table->admit(row("install_update"), "op-2", 5));
  // Failures are stored and replayed just like successes.
  std::move(failing.ticket).finish({OperationOutcome::Failure{CoreError::Conflict{"busy"}}});
  EXPECT_EQ(decided(table->admit(row("install_update"), "op-2", 5)), "completed conflict: busy");

  // The observer saw each newly admitted operation once, under the table's lock.
  EXPECT_EQ(observed, (std::vector<std::string>{"install_update/op-1", "launch/op-1", "install_update/op-2"}));
}

TEST(Admission, AnAbandonedOperationWakesItsWaitersWithCancelledAndFreesItsKey) {
  auto table = AdmissionTable::create();
  // Declared outside the block so the channel outlives the running and waiting decisions.
  server::OutcomeChannel channel;
  {
    auto running = take_new(table->admit(row("install_update"), "op-1", 1));
    auto waiting = table->admit(row("install_update"), "op-1", 1);
    channel = std::get<AdmissionDecision::InFlight>(waiting.value).channel;
    EXPECT_FALSE(channel->is_set());
  }  // the ticket goes unfinished
  // Destroying the ticket without finishing it sets the channel, so waiters are not left hanging.
  ASSERT_TRUE(channel->is_set());
  auto reply = server::outcome_reply(*channel->get());
  EXPECT_EQ(reply.error(), CoreError(CoreError::Cancelled{"op-1"}));
  // An abandoned operation counts as no completion and its key is freed, so the same request runs
  // anew.
  EXPECT_EQ(table->completed_count(), 0u);
  EXPECT_EQ(decided(table->admit(row("install_update"), "op-1", 1)), "new");
}

TEST(Admission, AWaiterThatStartsAfterTheOutcomeWasSetStillWakes) {
  auto table = AdmissionTable::create();
  auto running = take_new(table->admit(row("list_games"), "op", 1));
  auto channel = std::get<AdmissionDecision::InFlight>(table->admit(row("list_games"), "op", 1).value).channel;
  // The outcome is set before any wait begins, which is the order this test covers.
  std::move(running.ticket).finish(success("x"));
  asio::io_context io;
  std::optional<std::error_code> woke;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        // as_tuple delivers the error code as a value instead of throwing it.
        auto [ec] = co_await channel->async_wait(asio::experimental::as_tuple(asio::use_awaitable));
        woke = ec;
      },
      [](std::exception_ptr e) { EXPECT_FALSE(e); });
  io.run();
  ASSERT_TRUE(woke);
  // The wait ends without an error, and the outcome is still readable from the channel.
  EXPECT_FALSE(*woke);
  EXPECT_EQ(decided({AdmissionDecision::Completed{*channel->get()}}), "completed x");
}

TEST(Admission, OnlyTheNewest500CompletionsAreRemembered) {
  auto table = AdmissionTable::create();
  // 501 finished operations: keeping the newest 500 forgets op-0 alone, while op-1 through op-500
  // remain.
  for (int i = 0; i < 501; ++i) {
    auto admitted = take_new(table->admit(row("list_games"), "op-" + std::to_string(i), 1));
    std::move(admitted.ticket).finish(success("v" + std::to_string(i)));
  }
  EXPECT_EQ(table->completed_count(), 500u);
  EXPECT_EQ(decided(table->admit(row("list_games"), "op-0", 1)), "new");  // forgotten: runs again
  EXPECT_EQ(decided(table->admit(row("list_games"), "op-1", 1)), "completed v1");
  EXPECT_EQ(decided(table->admit(row("list_games"), "op-500", 1)), "completed v500");
}

TEST(AuthorityLeases, LeasesCountWhileHeldAndNoneIsGrantedOnceTheAuthorityIsGone) {
  auto lock = std::make_shared<platform::HeldLock>();
  std::weak_ptr<platform::FileLock> weak_lock = lock;
  // The authority state is given the owner lock's handle, and leases are counted against it.
  auto state = std::make_shared<launcher_core::owner_state::AuthorityState>(lock);

  auto a = launcher_core::owner_state::acquire_authority_lease(state);
  auto b = launcher_core::owner_state::acquire_authority_lease(state);
  ASSERT_TRUE(a && b);
  // Copying the pointer shares one lease and adds no count, so the two acquisitions still count 2.
  auto a_again = a;  // a second reference to one lease
  EXPECT_EQ(state->leases(), 2u);

  // Fencing drops the authority and refuses new leases. Leases granted earlier stay counted until
  // their last holder lets go.
  state->fence();
  EXPECT_FALSE(state->held());
  EXPECT_EQ(launcher_core::owner_state::acquire_authority_lease(state), nullptr);
  // Granted before the fence: still counted until the last holder lets go.
  a.reset();
  EXPECT_EQ(state->leases(), 2u);
  a_again.reset();
  EXPECT_EQ(state->leases(), 1u);

  // A lease pins the owner lock's handle.
  lock.reset();
  // The test dropped its own handle, yet lease b still keeps the lock object alive.
  EXPECT_FALSE(weak_lock.expired());
  b.reset();
  EXPECT_TRUE(weak_lock.expired());
  EXPECT_EQ(state->leases(), 0u);
}

TEST(AuthorityLeases, NoLeaseOnceTheOwnerLockHandleIsGone) {
  auto lock = std::make_shared<platform::HeldLock>();
  auto state = std::make_shared<launcher_core::owner_state::AuthorityState>(lock);
  // The authority state alone does not keep the lock alive; once the handle is gone it still
  // reports held but grants no lease.
  lock.reset();
  EXPECT_TRUE(state->held());
  EXPECT_EQ(launcher_core::owner_state::acquire_authority_lease(state), nullptr);
  EXPECT_EQ(state->leases(), 0u);
}

}  // namespace
