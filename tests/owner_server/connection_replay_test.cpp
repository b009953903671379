// Operations under an operation id, over real connections: run once,
// replayed to repetitions, refused when the params differ, and answered
// `Cancelled` when the connection running them is stopped.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "owner_server/counting_handlers.hpp"
#include "owner_server/raw_client.hpp"
#include "owner_server/replies.hpp"
#include "owner_server/test_owner.hpp"

namespace {

using namespace owner_test;
using namespace std::chrono_literals;
namespace api = launcher_core::api;
namespace protocol = launcher_core::protocol;

constexpr std::string_view kInstall = R"({"game":"g","channel":"live","version":"1.0"})";
constexpr std::string_view kOtherInstall = R"({"game":"g","channel":"live","version":"2.0"})";

// An owner whose install handler (on the blocking pool) counts its calls
// and answers with the version it was asked for, or fails for version
// "bad"; and whose launch handler (also on the pool) always fails.
struct InstallOwner {
  std::shared_ptr<HandlerGate> install;
  std::shared_ptr<HandlerGate> launch = std::make_shared<HandlerGate>();
  std::unique_ptr<TestOwner> owner;

  explicit InstallOwner(bool install_open = true) : install(std::make_shared<HandlerGate>(install_open)) {
    TestOwnerOptions options;
    options.handlers.replace<api::InstallUpdate>(
        [gate = install](api::CommandContext&, protocol::InstallUpdateRequest request) {
          gate->pass();
          if (request.version == "bad")
            return api::HandlerResult<protocol::InstallUpdateResponse>(std::unexpected(CoreError::Conflict{"busy"}));
          protocol::InstallUpdateResponse response;
          response.installed = request.version + "/" + request.operation_id.value_or("-");
          return api::HandlerResult<protocol::InstallUpdateResponse>(response);
        });
    options.handlers.replace<api::Launch>([gate = launch](api::CommandContext&, protocol::LaunchRequest) {
      gate->pass();
      return api::HandlerResult<protocol::LaunchResponse>(std::unexpected(CoreError::Conflict{"launch failed"}));
    });
    owner = std::make_unique<TestOwner>(std::move(options));
  }

  std::unique_ptr<RawClient> client() {
    auto c = std::make_unique<RawClient>(owner->port());
    c->handshake();
    return c;
  }
};

std::string installed(std::string_view id, std::string_view what) {
  return success_line(op(id), R"({"installed":")" + std::string(what) + R"("})");
}

std::string conflict(std::string_view id, std::string_view command) {
  return failure_line(
      op(id), CoreError::Conflict{"operation_id '" + std::string(id) + "' for command '" + std::string(command) +
                                  "' already used with different request parameters"});
}

TEST(Replay, AFinishedOperationIsAnsweredAgainWithoutRunningAgain) {
  InstallOwner owner;
  auto first = owner.client();
  EXPECT_EQ(first->request("install_update", kInstall, "op-1"), installed("op-1", "1.0/op-1"));
  // Another connection, the same request: the same answer.
  auto second = owner.client();
  EXPECT_EQ(second->request("install_update", kInstall, "op-1"), installed("op-1", "1.0/op-1"));
  // The id inside the params, the envelope without one: the same operation.
  EXPECT_EQ(second->request("install_update", R"({"game":"g","channel":"live","version":"1.0","operation_id":"op-1"})"),
            installed("op-1", "1.0/op-1"));
  EXPECT_EQ(owner.install->calls(), 1);

  // A failure is replayed as it was, not retried.
  EXPECT_EQ(first->request("install_update", R"({"game":"g","channel":"live","version":"bad"})", "op-2"),
            failure_line(op("op-2"), CoreError::Conflict{"busy"}));
  EXPECT_EQ(second->request("install_update", R"({"game":"g","channel":"live","version":"bad"})", "op-2"),
            failure_line(op("op-2"), CoreError::Conflict{"busy"}));
  EXPECT_EQ(owner.install->calls(), 2);
}

TEST(Replay, TheSameIdWithOtherParamsIsAConflictWhetherRunningOrFinished) {
  InstallOwner owner(/*install_open=*/false);
  auto running = owner.client();
  running->send_line(request_line("install_update", kInstall, "op-1"));
  owner.install->wait_entered(1);
  auto other = owner.client();
  EXPECT_EQ(other->request("install_update", kOtherInstall, "op-1"), conflict("op-1", "install_update"));
  owner.install->open();
  EXPECT_EQ(running->read_line(), installed("op-1", "1.0/op-1"));
  EXPECT_EQ(other->request("install_update", kOtherInstall, "op-1"), conflict("op-1", "install_update"));
  // The members in another order are other params too.
  EXPECT_EQ(other->request("install_update", R"({"channel":"live","game":"g","version":"1.0"})", "op-1"),
            conflict("op-1", "install_update"));
  EXPECT_EQ(owner.install->calls(), 1);
}

TEST(Replay, TheSameIdUnderTwoCommandsNamesTwoOperations) {
  InstallOwner owner;
  auto client = owner.client();
  EXPECT_EQ(client->request("install_update", kInstall, "op-1"), installed("op-1", "1.0/op-1"));
  EXPECT_EQ(client->request("launch", R"({"game":"g","channel":"live","profile":"p"})", "op-1"),
            failure_line(op("op-1"), CoreError::Conflict{"launch failed"}));
  EXPECT_EQ(owner.install->calls(), 1);
  EXPECT_EQ(owner.launch->calls(), 1);
}

TEST(Replay, ARepetitionWhileTheFirstRunsWaitsForItsOutcome) {
  InstallOwner owner(/*install_open=*/false);
  auto first = owner.client();
  auto second = owner.client();
  first->send_line(request_line("install_update", kInstall, "op-1"));
  owner.install->wait_entered(1);
  second->send_line(request_line("install_update", kInstall, "op-1"));
  EXPECT_EQ(second->read_line(100ms), kTimedOut);  // still waiting
  owner.install->open();
  EXPECT_EQ(first->read_line(), installed("op-1", "1.0/op-1"));
  EXPECT_EQ(second->read_line(), installed("op-1", "1.0/op-1"));
  EXPECT_EQ(owner.install->calls(), 1);
}

TEST(Replay, WhenTheRunningConnectionIsStoppedItsWaitersAreAnsweredCancelled) {
  InstallOwner owner(/*install_open=*/false);
  auto first = owner.client();
  auto second = owner.client();
  first->send_line(request_line("install_update", kInstall, "op-1"));
  owner.install->wait_entered(1);
  second->send_line(request_line("install_update", kInstall, "op-1"));
  EXPECT_EQ(second->read_line(100ms), kTimedOut);

  owner.owner->abort_connection(0);
  EXPECT_EQ(second->read_line(), failure_line(op("op-1"), CoreError::Cancelled{"op-1"}));
  EXPECT_EQ(first->read_line(), kClosed);

  // The handler on the pool runs to its end, holding its authority lease.
  EXPECT_TRUE(eventually([&] { return owner.owner->authority().leases() == 1; }));
  owner.install->open();
  // The key is free again: the next request runs.
  EXPECT_EQ(second->request("install_update", kInstall, "op-1"), installed("op-1", "1.0/op-1"));
  EXPECT_EQ(owner.install->calls(), 2);
}

}  // namespace
