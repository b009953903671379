// The two commands launcher generations speak during a hand-off, asked of
// the real owner by a raw client (neither is a subcommand): the activation
// status answered from the journal in the data root and the owner's own
// discovery record, and health pings no hand-off of this owner waits for,
// refused.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include "discovery/discovery_record.hpp"
#include "integration/run_binary.hpp"
#include "owner_server/raw_client.hpp"
#include "platform/process_identity.hpp"
#include "support/spawned_child.hpp"
#include "support/temp_dir.hpp"

namespace handoff_commands_test {

namespace fs = std::filesystem;

const std::string kDigest(64, 'a');
const std::string kTarget(64, 'b');
const std::string kNonce = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// An owner serving a fresh data root, and the journal a test writes into
// that root once the owner runs (written before, most states would hold the
// owner's start back).
class HandoffCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_);
    fs::permissions(root_, fs::perms::owner_all);
    daemon_.emplace(std::vector<std::string>{"--root", root_, "--daemon"}, tamctl_test::TamctlProcess::Streams{});
    ASSERT_TRUE(tamctl_test::eventually([&] {
      auto info = launcher_core::discovery::read_discovery(platform::posix_file_system(), root_);
      if (!info || info->pid != static_cast<std::uint32_t>(daemon_->pid())) return false;
      info_ = *info;
      return true;
    }));
    auto identity = platform::system_process_probe().capture(info_.pid);
    ASSERT_TRUE(identity);
    identity_ = *identity;
  }
  void TearDown() override {
    if (!daemon_) return;
    ::kill(daemon_->pid(), SIGTERM);
    EXPECT_EQ(daemon_->wait(), 0);
  }

  // A journal of `operation` in `state` binding `pid` with the owner's
  // start identity.
  void put_journal(const std::string& state, std::uint32_t pid, const std::string& operation = "op-7") const {
    const std::string text = fmt::format(
        R"({{"schema_version":1,"operation_id":"{}","state":"{}","source_version":"1.0.0","target_version":"2.0.0",)"
        R"("artifact_digest":"{}","source_build_identity":"{}","target_build_identity":"{}",)"
        R"("source_generation_path":"/g/source","target_generation_path":"/g/target",)"
        R"("active_pointer_path":"{}/current-generation.json","parent_pid":4000,"child_pid":{},)"
        R"("child_process_identity":{{"process_start_time_nanos":{},"boot_identity":"{}"}},"nonce":"{}",)"
        R"("updated_at":1700000000,"failure_reason":null}})",
        operation, state, kDigest, kDigest, kTarget, root_, pid,
        static_cast<std::uint64_t>(identity_.process_start_time_nanos), identity_.boot_identity, kNonce);
    std::ofstream(root_ + "/self-update-journal.json") << text;
  }
  std::string ask(const std::string& command, const std::string& params = "{}") {
    const auto port = static_cast<std::uint16_t>(std::stoi(info_.endpoint.substr(info_.endpoint.rfind(':') + 1)));
    owner_test::RawClient client(port);
    (void)client.hello();
    return client.request(command, params, std::nullopt, info_.auth_token);
  }
  [[nodiscard]] std::string ping(const std::string& operation, std::uint32_t pid) const {
    return fmt::format(R"({{"operation_id":"{}","nonce":"{}","build_identity":"{}","version":"2.0.0","pid":{}}})",
                       operation, kNonce, kTarget, pid);
  }

  tamctl_test::TempDir tmp_;
  std::string root_ = tmp_ / "R";
  std::optional<tamctl_test::TamctlProcess> daemon_;
  launcher_core::discovery::IpcInfo info_;
  platform::CapturedIdentity identity_;
};

// The answer to a refused ping; the operation id is the ping's.
std::string ping_refused(const std::string& operation) {
  return fmt::format(R"({{"success":false,"operation_id":"{}","error":{{"error":"InvalidArgument","details":{{)"
                     R"("command":"self_update_health_ping",)"
                     R"("message":"health ping rejected: unexpected operation, nonce, build, or process"}}}}}})",
                     operation);
}

TEST_F(HandoffCommands, TheActivationStatusIsProvedOnlyByTheBoundWinner) {
  EXPECT_EQ(
      ask("self_update_activation_status"),
      R"({"success":false,"error":{"error":"NotImplemented","details":{"command":"self_update_activation_status",)"
      R"("work_order":"plan_18","message":"no self-update journal to prove"}}})");

  put_journal("activation_complete", info_.pid);
  EXPECT_EQ(ask("self_update_activation_status"),
            fmt::format(R"({{"success":true,"data":{{"state":"activation_complete","operation_id":"op-7",)"
                        R"("nonce":"{}","build_identity":"{}","owner_pid":{},"owner_epoch":"{}"}}}})",
                        kNonce, kTarget, info_.pid, info_.epoch));

  put_journal("activation_complete", info_.pid + 1);
  EXPECT_EQ(
      ask("self_update_activation_status"),
      R"({"success":false,"error":{"error":"InvalidArgument","details":{"command":"self_update_activation_status",)"
      R"("message":"activation proof serves only from the bound winner"}}})");
}

TEST_F(HandoffCommands, APingNoHandoffOfThisOwnerWaitsForIsRefused) {
  // The journal binds a probe child (this owner's identity stands in for
  // it) that no hand-off here started. An operation id names one ping: the
  // owner's admission refuses the same id with other params.
  put_journal("probing", info_.pid, "op-7");
  EXPECT_EQ(ask("self_update_health_ping", ping("op-7", info_.pid + 1)), ping_refused("op-7"));
  put_journal("probing", info_.pid, "op-8");
  EXPECT_EQ(ask("self_update_health_ping", ping("op-8", info_.pid)), ping_refused("op-8"));
  // The owner serves on.
  EXPECT_TRUE(ask("list_games").starts_with(R"({"success":true,)"));
}

}  // namespace handoff_commands_test
