// A real client from registration to its settled end: the events, the
// record, the log, the crash accounting and the released claims.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "supervision/instance_record_publish.hpp"
#include "supervision/instance_registration.hpp"
#include "support/temp_dir.hpp"

namespace launcher_core::supervision {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kId = "inst-0a1b2c3d-1111-4111-8111-111111111111";
const std::string kDigest(64, 'd');

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// An owner with a supervisor over a fresh root, the claims a launch holds,
// and an install whose crash accounting is recorded.
struct Owner {
  tamctl_test::TempDir root;
  std::shared_ptr<owner::SharedOwnerState> state =
      std::make_shared<owner::SharedOwnerState>(owner::OwnerState("epoch-1"));
  std::shared_ptr<Supervisor> supervisor = supervisor_new(root.path(), state, SupervisorMode::production);
  platform::ManualClock clock;
  std::vector<std::string> crash_calls;
  std::vector<std::string> abandon_calls;

  Owner() {
    supervisor->clock = &clock;
    supervisor->pump_settle = 100ms;
    supervisor->install_accounting_for = [this](const install::InstallStore&) {
      InstallAccounting accounting;
      accounting.record_crash = [this](std::string_view game, std::string_view channel, std::string_view digest,
                                       std::uint64_t generation,
                                       std::uint64_t now) -> std::expected<CrashOutcome, protocol::CoreError> {
        crash_calls.push_back(fmt::format("{}/{} {} #{} at {}", game, channel, digest == kDigest, generation, now));
        return CrashCounted{1};
      };
      accounting.abandon_attempt_locked = [this](std::string_view, std::string_view,
                                                 std::string_view id) -> std::expected<void, protocol::CoreError> {
        abandon_calls.push_back(std::string(id));
        return {};
      };
      return accounting;
    };
    auto locked = state->lock();
    EXPECT_TRUE(locked->acquire_profile_writer_lease({"tamsel", "default", kId}));
    locked->pin_instance_runtime({"runtime-digest", kId});
    locked->track_pending_attempt({"tamsel", "stable", kDigest, 7, kId});
    locked->launching_instances.emplace(kId, "tamsel");
  }

  // Starts `script` as the client, publishes its "starting" record and
  // registers it.
  std::expected<LaunchFlags, protocol::CoreError> launch(const std::string& script, const ThreadStarter& starter) {
    platform::ChildSpec spec;
    spec.program = "/bin/sh";
    spec.args = {"-c", script};
    spec.environment = {{"PATH", "/usr/bin:/bin"}};
    spec.stdout_stream = platform::ChildStream::pipe();
    spec.stderr_stream = platform::ChildStream::pipe();
    auto child = platform::Child::spawn(spec);
    EXPECT_TRUE(child) << child.error().message();
    const std::uint32_t pid = child->pid();
    InstanceRecord record;
    record.instance_id = kId;
    record.pid = pid;
    record.game = "tamsel";
    record.channel = "stable";
    record.profile = "default";
    record.version_digest = kDigest;
    record.version_generation = 7;
    record.runtime_digest = "runtime-digest";
    record.started_at = 1'700'000'000;
    record.status = "starting";
    auto identity = platform::system_process_probe().capture(pid);
    record.set_identity(identity);
    EXPECT_TRUE(instance_record_publish(*supervisor->files, root.path(), record));
    auto log = std::make_shared<LockedClientLog>();
    log->config = client_log_config(client_log_dir(root.path(), "tamsel", "stable"), "client");
    fs::create_directories(root / ("snapshots/" + kId + "/bin"));
    return instance_supervision_start(
        *supervisor,
        StartedInstance{"tamsel",
                        "stable",
                        kDigest,
                        7,
                        kId,
                        "default",
                        record,
                        std::move(*child),
                        pid,
                        identity.value_or(ProcessIdentity{}),
                        {"home", "data", "ack"},
                        log,
                        install::install_store_open(root / "installs", *supervisor->files)},
        starter);
  }

  // Waits (bounded) until the reaper has dropped the live entry too.
  std::optional<InstanceExit> settled() {
    auto exit = wait_exit_entry(*supervisor->tables, kId, 20s, 5ms);
    for (int i = 0; i < 2000; ++i) {
      if (supervisor->tables->live_instances.with([](auto& live) { return live.empty(); })) break;
      std::this_thread::sleep_for(5ms);
    }
    return exit;
  }

  std::vector<protocol::CoreEvent> events() {
    std::vector<protocol::CoreEvent> out;
    auto locked = state->lock();
    for (const auto& event : locked->events().retained()) out.push_back(event->record.event);
    return out;
  }
};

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
  auto record = supervise::instance_record_read_json(file_text(owner.root / ("instances/" + kId + ".json")));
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

TEST(InstanceSupervision, AGrandchildHoldingTheOutputDoesNotKeepTheEndFromSettling) {
  Owner owner;
  // The grandchild leaves the client's group and keeps both pipes open.
  auto flags = owner.launch("setsid sleep 100 & echo $!; exit 0", platform::NamedThread::spawn);
  ASSERT_TRUE(flags) << flags.error().display();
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
    ThreadStarter starter =
        [&](platform::ThreadOptions options,
            std::move_only_function<void()> body) -> std::expected<platform::NamedThread, std::string> {
      if (++starts == c.failing_start) return std::unexpected(std::string("no threads"));
      return platform::NamedThread::spawn(std::move(options), std::move(body));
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
  EXPECT_EQ(file_text(root / ("instances/" + kId + ".json")), supervise::instance_record_write_json(record));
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
