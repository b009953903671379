// The owner a supervision test runs: a supervisor over a fresh root, the
// claims a launch holds, an install whose attempt and crash accounting are
// recorded, and real clients registered through the launch's own stage.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.hpp"
#include "platform/process_identity.hpp"
#include "platform/services.hpp"
#include "supervision/instance_record_publish.hpp"
#include "supervision/instance_registration.hpp"
#include "supervision/process_presence.hpp"
#include "support/spawned_child.hpp"
#include "support/temp_dir.hpp"

namespace launcher_core::supervision::test_owner {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

inline const std::string kId = "inst-0a1b2c3d-1111-4111-8111-111111111111";
inline const std::string kDigest(64, 'd');

inline std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// An owner with a supervisor over a fresh root, the claims a launch holds,
// and an install whose crash accounting is recorded.
//
// The supervisor's clock is manual: the stop's grace, every exit wait and
// every poll pass without real waiting. Its processes are real, though, so
// a test whose supervision sleeps while a real process must act first (end
// after a kill, say) names that fact with `time_waits_for`; every sleep on
// the clock then waits for it, on real time, before the time moves on.
struct Owner {
  tamctl_test::TempDir root;
  std::shared_ptr<owner_state::SharedOwnerState> state =
      std::make_shared<owner_state::SharedOwnerState>(owner_state::OwnerState("epoch-1"));
  platform::ManualClock clock;
  platform::Services services{platform::posix_file_system(),    clock,
                              platform::system_process_probe(), platform::system_random(),
                              platform::system_spawner(),       platform::system_environment()};
  std::shared_ptr<Supervisor> supervisor = supervisor_new(services, root.path(), state, SupervisorMode::production);
  std::vector<std::string> crash_calls;
  std::vector<std::string> abandon_calls;
  // The signals the supervision sent through its process operations.
  std::atomic<int> kills{0};
  std::atomic<int> close_requests{0};

  Owner() {
    supervisor->pump_settle = 100ms;
    ProcessOps ops = system_process_ops(services.processes);
    ops.terminate = [this, terminate = ops.terminate](const ProcessHandle& handle, bool force) {
      (force ? kills : close_requests).fetch_add(1);
      terminate(handle, force);
    };
    supervisor_set_process_ops(*supervisor, std::move(ops));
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

  // Each sleep on the clock first waits for `fact` (none: the time moves at
  // once). Set before the supervision sleeps; read by every thread that does.
  void time_waits_for(std::function<bool()> fact) {
    clock.set_before_sleep([fact = std::move(fact)] {
      if (!fact()) {
        EXPECT_TRUE(tamctl_test::eventually(fact, 20s)) << "the clock waited in vain";
      }
    });
  }

  // The reaper (or a stop) recorded the end of kId.
  bool exit_recorded() { return wait_exit_entry(clock, *supervisor->tables, kId, 0ms).has_value(); }

  // The identity `pid` has now, by the supervisor's probe.
  std::optional<ProcessIdentity> identity_now(std::uint32_t pid) const {
    return current_identity(services.processes, pid);
  }

  // The acknowledgement folder of kId, and the nonce its client is told.
  std::string ack_dir() const { return root / ("instances/" + kId + ".ack"); }
  static constexpr std::string_view kNonce = "nonce-1";

  // True once a client of `client_until`-style scripts has created
  // `<root>/trap-set` (its signal trap stands).
  bool trap_set() const {
    return tamctl_test::eventually([&] { return fs::exists(root / "trap-set"); });
  }

  // Starts `script` as the client, publishes its "starting" record and
  // registers it.
  std::expected<LaunchFlags, protocol::CoreError> launch(const std::string& script, const ThreadStarter& starter) {
    fs::create_directories(ack_dir());
    platform::ChildSpec spec;
    spec.program = "/bin/sh";
    spec.args = {"-c", script};
    spec.environment = {{"PATH", "/usr/bin:/bin"}, {"TAMCTL_TEST_ROOT", root.path()}};
    spec.stdout_stream = platform::ChildStream::pipe();
    spec.stderr_stream = platform::ChildStream::pipe();
    auto child = services.spawner.spawn(spec);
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
    auto identity = services.processes.capture(pid);
    record.set_identity(identity);
    EXPECT_TRUE(instance_record_publish(services.files, root.path(), record));
    auto log = std::make_shared<LockedClientLog>(
        client_log_config(services, client_log_dir(root.path(), "tamsel", "stable"), "client"));
    fs::create_directories(root / ("snapshots/" + kId + "/bin"));
    return instance_supervision_start(*supervisor,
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
                                                      install_store(),
                                                      ack_dir(),
                                                      std::string(kNonce)},
                                      starter);
  }

  // The install store of the root.
  install::InstallStore install_store() const {
    return install::install_store_open(root / "installs", services.files, services.clock);
  }

  // Waits (bounded, on real time) until the reaper has dropped the live
  // entry too.
  std::optional<InstanceExit> settled() {
    auto exit = wait_exit_entry(platform::system_clock(), *supervisor->tables, kId, 20s, 5ms);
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
  // Enters `record` into the owner's registry and publishes its file, as
  // the start-up recovery leaves a client that outlived the last owner.
  void record_instance(const InstanceRecord& record) {
    EXPECT_TRUE(instance_record_publish(services.files, root.path(), record));
    state->lock()->live_instances.insert_or_assign(record.instance_id, record);
  }

  std::optional<InstanceRecord> record_file(const std::string& id) {
    auto record = instances::instance_record_read_json(file_text(root / ("instances/" + id + ".json")));
    if (!record) return std::nullopt;
    return *record;
  }
};

}  // namespace launcher_core::supervision::test_owner
