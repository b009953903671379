// A real client from registration to its settled end: the events, the
// record, the log, the crash accounting and the released claims.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "supervised_owner.hpp"
#include "supervision/instance_record_publish.hpp"
#include "supervision/instance_registration.hpp"
#include "supervision/reaper.hpp"
#include "support/temp_dir.hpp"

namespace launcher_core::supervision {
namespace {

using namespace test_owner;

TEST(InstanceSupervision, ACrashingClientIsSettledAndCounted) {
  Owner owner;
  auto flags = owner.launch("echo token=abc; head -c 70000 /dev/zero | tr '\\000' a; echo; echo done; exit 3",
                            platform::NamedThread::spawn);
  ASSERT_TRUE(flags) << flags.error().display();
  const std::uint32_t pid = owner.state->lock()->live_instances.at(kId).pid;

  auto exit = owner.settled();
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->log_tail, "done");
  EXPECT_EQ(exit->exit_code, 3);
  EXPECT_EQ(exit->outcome, ExitOutcome::crashed);
  EXPECT_EQ(owner.events(), (std::vector<protocol::CoreEvent>{
                                protocol::CoreEvent::InstanceStarted{kId, "tamsel", "stable", "default", pid},
                                protocol::CoreEvent::InstanceCrashed{kId, 3, "done"}}));
  // The log: the secret gone, the long line cut and marked.
  const std::string log = file_text(owner.root / "tamsel-stable/logs/client.log");
  const std::string long_line = std::string(65'536, 'a') + "[...truncated]\n";
  EXPECT_EQ(log, "token=***\n" + long_line + "done\n");
  // The record, on disk and in the owner's registry, ends "crashed".
  auto record = instances::instance_record_read_json(file_text(owner.root / ("instances/" + kId + ".json")));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->status, "crashed");
  EXPECT_EQ(record->pid, pid);
  auto locked = owner.state->lock();
  EXPECT_EQ(locked->live_instances.at(kId).status, "crashed");
  EXPECT_TRUE(locked->profile_leases().empty());
  EXPECT_TRUE(locked->runtime_pins().empty());
  EXPECT_TRUE(locked->pending_attempts().empty());
  EXPECT_FALSE(locked->launching_instances.contains(kId));
  EXPECT_EQ(owner.crash_calls, std::vector<std::string>{"tamsel/stable true #7 at 1700000000"});
  EXPECT_TRUE(owner.abandon_calls.empty());
  EXPECT_FALSE(fs::exists(owner.root / ("snapshots/" + kId)));
  EXPECT_TRUE(owner.supervisor->tables->live_instances.with([](auto& live) { return live.empty(); }));
}

// The reaper looks for the client's acknowledgement before it classifies
// the end: a client that acknowledged and ended counts as ready, so its
// attempt stays for the readiness wait to confirm; an acknowledgement that
// does not match counts for nothing. Either way the folder goes.
TEST(InstanceSupervision, AnAcknowledgementTheClientLeftCountsAsReady) {
  const struct {
    const char* name;
    std::string version;
    int code;
    ExitOutcome outcome;
    bool acknowledged;
    std::vector<std::string> abandoned;
    std::size_t crashes;
  } cases[] = {
      {"acknowledged, then quit", kDigest, 0, ExitOutcome::stopped, true, {}, 0},
      {"acknowledged, then crashed", kDigest, 3, ExitOutcome::crashed, true, {}, 1},
      {"another version acknowledged", std::string(64, 'e'), 0, ExitOutcome::failed, false, {kId}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Owner owner;
    const std::string ack =
        fmt::format(R"({{"game":"tamsel","channel":"stable","version":"{}","nonce":"{}"}})", c.version, Owner::kNonce);
    auto flags = owner.launch(
        fmt::format("printf '%s' '{}' > {}/{}.ack.json; exit {}", ack, owner.ack_dir(), Owner::kNonce, c.code),
        platform::NamedThread::spawn);
    ASSERT_TRUE(flags) << flags.error().display();
    auto exit = owner.settled();
    ASSERT_TRUE(exit);
    EXPECT_EQ(*exit, (InstanceExit{"", c.code, c.outcome, c.acknowledged})) << exit->log_tail;
    EXPECT_FALSE(flags->ready->load());
    EXPECT_EQ(owner.abandon_calls, c.abandoned);
    EXPECT_EQ(owner.crash_calls.size(), c.crashes);
    EXPECT_FALSE(fs::exists(owner.ack_dir()));
  }
}

// An end whose exit code could not be learnt is a crash as far as anyone
// can tell, but no evidence of a crash loop: it is never counted.
TEST(InstanceSupervision, AnEndWithoutAnExitCodeIsACrashThatIsNeverCounted) {
  for (bool ready : {false, true}) {
    SCOPED_TRACE(ready);
    Owner owner;
    InstanceRecord record;
    record.instance_id = kId;
    record.game = "tamsel";
    record.channel = "stable";
    record.version_digest = kDigest;
    record.version_generation = 7;
    record.status = ready ? "running" : "starting";
    owner.record_instance(record);
    ReaperContext context{.services = owner.services};
    context.accounting = owner.supervisor->install_accounting_for(owner.install_store());
    context.data_root = owner.root.path();
    context.instance_id = kId;
    context.game = "tamsel";
    context.channel = "stable";
    context.version_digest = kDigest;
    context.generation = 7;
    context.owner_state = owner.state;
    context.tables = owner.supervisor->tables;
    context.stop_requested = new_flag();
    context.timed_out = new_flag();
    context.ready = new_flag();
    context.ready->store(ready);
    child_exit_finalize(std::nullopt, std::move(context));

    EXPECT_EQ(owner.supervisor->tables->exited_instances.with([](auto& exited) { return exited.at(kId); }),
              (InstanceExit{"", std::nullopt, ExitOutcome::crashed}));
    EXPECT_EQ(owner.events(),
              (std::vector<protocol::CoreEvent>{protocol::CoreEvent::InstanceCrashed{kId, std::nullopt, ""}}));
    EXPECT_EQ(owner.record_file(kId)->status, "crashed");
    EXPECT_TRUE(owner.crash_calls.empty());
    EXPECT_TRUE(owner.abandon_calls.empty());
  }
}

TEST(InstanceSupervision, AGrandchildHoldingTheOutputDoesNotKeepTheEndFromSettling) {
  Owner owner;
  // The grandchild leaves the client's group and keeps both pipes open.
  auto flags = owner.launch("setsid sleep 100 & echo $!; exit 0", platform::NamedThread::spawn);
  ASSERT_TRUE(flags) << flags.error().display();
  // The pumps' drain runs on the owner's manual clock: its time passes
  // while the test waits for the end.
  ASSERT_TRUE(tamctl_test::eventually([&] {
    owner.clock.advance(owner.supervisor->pump_settle);
    return owner.exit_recorded();
  }));
  auto exit = owner.settled();
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->outcome, ExitOutcome::failed);  // exit 0 before readiness
  EXPECT_EQ(exit->exit_code, 0);
  EXPECT_EQ(owner.abandon_calls, std::vector<std::string>{kId});
  ::kill(std::stoi(exit->log_tail), SIGKILL);
}

TEST(InstanceSupervision, AStageThatCannotStartItsThreadsLeavesNoTrace) {
  const struct {
    int failing_start;  // 1, 2: a pump; 3: the reaper
    const char* error;
  } cases[] = {{1, "log pump spawn failed"}, {2, "log pump spawn failed"}, {3, "reaper spawn failed"}};
  for (const auto& c : cases) {
    Owner owner;
    int starts = 0;
    // A pump left to drain on its own reads the owner's clock until its
    // pipe ends: the owner outlives it.
    auto running = std::make_shared<std::atomic<int>>(0);
    ThreadStarter starter =
        [&](platform::ThreadOptions options,
            std::move_only_function<void()> body) -> std::expected<platform::NamedThread, std::string> {
      if (++starts == c.failing_start) return std::unexpected(std::string("no threads"));
      ++*running;
      return platform::NamedThread::spawn(std::move(options), [running, body = std::move(body)]() mutable {
        body();
        --*running;
      });
    };
    auto flags = owner.launch("echo hi; exec sleep 100", starter);
    ASSERT_FALSE(flags);
    EXPECT_EQ(flags.error(), protocol::CoreError(protocol::CoreError::Io{c.error}));
    EXPECT_EQ(starts, c.failing_start == 3 ? 3 : 2);  // both pumps are tried
    EXPECT_TRUE(owner.supervisor->tables->live_instances.with([](auto& live) { return live.empty(); }));
    EXPECT_FALSE(owner.state->lock()->live_instances.contains(kId));
    EXPECT_FALSE(fs::exists(owner.root / ("instances/" + kId + ".json")));
    EXPECT_FALSE(fs::exists(owner.root / ("snapshots/" + kId)));
    EXPECT_EQ(owner.abandon_calls, std::vector<std::string>{kId});
    EXPECT_TRUE(tamctl_test::eventually([&] { return *running == 0; }));
  }
}

TEST(InstanceThreadName, UsesTheShortId) {
  EXPECT_EQ(instance_thread_name("inst-pump-out-", "inst-0a1b2c3d"), "inst-pump-out-inst-0a1");
  EXPECT_EQ(instance_thread_name("inst-reap-", "inst-0a1"), "inst-reap-inst-0a1");
  EXPECT_EQ(instance_thread_name("inst-reap-", "short"), "inst-reap-short");
}

TEST(InstanceRecordPublish, WritesTheRecordWholeAndOwnerOnly) {
  tamctl_test::TempDir root;
  InstanceRecord record;
  record.instance_id = kId;
  record.status = "starting";
  ASSERT_TRUE(instance_record_publish(platform::posix_file_system(), root.path(), record));
  record.status = "running";
  std::ofstream(root / ("instances/." + kId + ".tmp-left-over")) << "x";
  ASSERT_TRUE(instance_record_publish(platform::posix_file_system(), root.path(), record));
  EXPECT_EQ(file_text(root / ("instances/" + kId + ".json")), instances::instance_record_write_json(record));
  EXPECT_EQ(fs::status(root / "instances").permissions() & fs::perms::all, fs::perms::owner_all);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(root / "instances")) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"." + kId + ".tmp-left-over", kId + ".json"}));

  tamctl_test::TempDir blocked;
  std::ofstream(blocked / "instances") << "a file";
  auto refused = instance_record_publish(platform::posix_file_system(), blocked.path(), record);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().display().find("dir create failed for") != std::string::npos)
      << refused.error().display();
}

}  // namespace
}  // namespace launcher_core::supervision
