// The stop of live clients (launched by this owner, settled by their reaper)
// and of recorded ones (known from the registry only), over real processes.
// The grace and every wait run on the owner's manual clock: the owner's own
// grace of 5 s passes in no real time, and the clock moves on only once a
// killed client has ended, so no pause races a process.
#include "supervision/instance_stop.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "supervised_owner.hpp"
#include "supervision/process_presence.hpp"
#include "support/spawned_child.hpp"

namespace launcher_core::supervision {
namespace {

using namespace test_owner;
using protocol::CoreError;
using protocol::StopInstanceResponse;
// The owner's default.
constexpr auto kGrace = 5s;

// A client that loops until something ends it; `on_term` is its SIGTERM
// trap ("" ignores the signal, in the loop's sleeps too). It creates
// `<root>/trap-set` once the trap stands, so a test never signals a shell
// that is still starting (under load that takes longer than any fixed pause).
std::string client_until(const std::string& on_term) {
  return "trap '" + on_term + "' TERM; : > \"$TAMCTL_TEST_ROOT/trap-set\"; echo up; while :; do sleep 0.02; done";
}

// Windows that answer no close request, or the system's, counting calls.
struct CountedWindows {
  int closes = 0;
  WindowOps ops(bool has_window) {
    WindowOps windows = system_window_ops();
    auto system_close = windows.close_by_pid;
    windows.close_by_pid = [this, has_window, system_close](const ProcessOps& process, std::uint32_t pid,
                                                            const ProcessIdentity& expected) -> std::uint32_t {
      ++closes;
      return has_window ? system_close(process, pid, expected) : 0;
    };
    return windows;
  }
};

ProcessIdentity other_than(ProcessIdentity identity) {
  identity.process_start_time_nanos += 1;
  return identity;
}

ProcessIdentity identity_of(std::uint32_t pid) {
  auto identity = current_identity(platform::system_process_probe(), pid);
  EXPECT_TRUE(identity) << pid;
  return identity.value_or(ProcessIdentity{});
}

InstanceRecord recorded(std::uint32_t pid, const std::string& status, std::optional<ProcessIdentity> identity) {
  InstanceRecord record;
  record.instance_id = kId;
  record.pid = pid;
  record.game = "tamsel";
  record.channel = "stable";
  record.profile = "default";
  record.version_digest = kDigest;
  record.version_generation = 7;
  record.started_at = 1'700'000'000;
  record.set_identity(identity);
  record.status = status;
  return record;
}

TEST(LiveStop, AGracefulStopAsksFirstAndKillsOnlyAClientNoRequestReached) {
  const struct {
    const char* name;
    std::string on_term;
    bool has_window;
    std::optional<std::int32_t> exit_code;  // what the reaper recorded
    std::chrono::milliseconds at_least;     // how long the client was given
  } cases[] = {
      {"closes on the request", "exit 7", true, 7, 0ms},
      {"has no window to ask", "", false, 1, 2 * kGrace},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Owner owner;
    owner.supervisor->stop_grace = kGrace;
    CountedWindows windows;
    supervisor_set_window_ops(*owner.supervisor, windows.ops(c.has_window));
    // Asked to close or killed, the client ends: the time waits for that.
    owner.time_waits_for([&] { return owner.kills + owner.close_requests == 0 || owner.exit_recorded(); });
    ASSERT_TRUE(owner.launch(client_until(c.on_term), platform::NamedThread::spawn));
    ASSERT_TRUE(tamctl_test::eventually(
        [&] { return owner.supervisor->tables->live_instances.with([](auto& live) { return !live.empty(); }); }));
    ASSERT_TRUE(owner.trap_set());

    const auto start = owner.clock.now_steady();
    auto answer = owner.supervisor->stop_instance(kId, instances::StopMode::graceful);
    const auto took = owner.clock.now_steady() - start;
    ASSERT_TRUE(answer) << answer.error().display();
    EXPECT_EQ(*answer, (StopInstanceResponse{kId, true, c.exit_code}));
    EXPECT_GE(took, c.at_least);
    EXPECT_EQ(windows.closes, 1);
    auto exit = owner.settled();
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->outcome, ExitOutcome::stopped);
    EXPECT_EQ(owner.events().back(), protocol::CoreEvent(protocol::CoreEvent::InstanceStopped{kId, c.exit_code}));
    EXPECT_EQ(owner.record_file(kId)->status, "stopped");
    EXPECT_TRUE(owner.crash_calls.empty());
  }
}

// The close request reached the client, which is still closing when the
// grace has passed (saving, say): nothing is forced, the answer says it is
// not stopped, and the client keeps running until it closes or a forced
// stop ends it.
TEST(LiveStop, AGracefulStopThatOutlivesTheGraceForcesNothing) {
  Owner owner;
  owner.supervisor->stop_grace = kGrace;
  CountedWindows windows;
  supervisor_set_window_ops(*owner.supervisor, windows.ops(true));
  // The client ignores the close request; only a kill ends it.
  owner.time_waits_for([&] { return owner.kills == 0 || owner.exit_recorded(); });
  ASSERT_TRUE(owner.launch(client_until(""), platform::NamedThread::spawn));
  ASSERT_TRUE(owner.trap_set());
  const auto live = owner.supervisor->tables->live_instances.with([](auto& table) { return table.at(kId); });

  const auto start = owner.clock.now_steady();
  auto declined = owner.supervisor->stop_instance(kId, instances::StopMode::graceful);
  const auto took = owner.clock.now_steady() - start;
  ASSERT_TRUE(declined) << declined.error().display();
  EXPECT_EQ(*declined, (StopInstanceResponse{kId, false, std::nullopt}));
  EXPECT_GE(took, kGrace);
  EXPECT_LT(took, 2 * kGrace);
  EXPECT_EQ(windows.closes, 1);
  EXPECT_FALSE(live.stop_requested->load());
  EXPECT_EQ(process_presence(live.pid), ProcessPresence::running);
  EXPECT_FALSE(owner.exit_recorded());
  EXPECT_EQ(owner.record_file(kId)->status, "starting");

  auto forced = owner.supervisor->stop_instance(kId, instances::StopMode::force);
  ASSERT_TRUE(forced) << forced.error().display();
  EXPECT_EQ(*forced, (StopInstanceResponse{kId, true, 1}));
  auto exit = owner.settled();
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->outcome, ExitOutcome::stopped);
  EXPECT_EQ(owner.events().back(), protocol::CoreEvent(protocol::CoreEvent::InstanceStopped{kId, 1}));
  EXPECT_TRUE(owner.crash_calls.empty());
}

// A client that was still closing, or declined, ends after the stop gave
// up waiting: an end the close request brought about is the client closing
// as asked, never a crash; any other end is its own.
TEST(LiveStop, AnEndAfterTheStopGaveUpIsAStopOnlyWhenTheRequestBroughtItAbout) {
  using protocol::CoreEvent;
  // The client ends only once the test has seen the stop give up, however
  // slowly a loaded machine runs either side. The close request reaches it
  // twice (its process group, then itself), so a trap that ends the client
  // by the signal ignores the second one until it is told to end.
  const std::string kAfterGo = "while [ ! -e \"$TAMCTL_TEST_ROOT/go\" ]; do sleep 0.02; done; ";
  const struct {
    const char* name;
    std::string on_term;
    std::int32_t code;
    ExitOutcome outcome;
    std::size_t crashes;
  } cases[] = {
      {"closes late, as a JVM reports it", kAfterGo + "exit 143", 143, ExitOutcome::stopped, 0},
      {"ends late by the request itself", "trap \"\" TERM; " + kAfterGo + "trap - TERM; kill -TERM $$", 1,
       ExitOutcome::stopped, 0},
      {"crashes later", kAfterGo + "exit 3", 3, ExitOutcome::crashed, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Owner owner;
    owner.supervisor->stop_grace = kGrace;
    ASSERT_TRUE(owner.launch(client_until(c.on_term), platform::NamedThread::spawn));
    ASSERT_TRUE(owner.trap_set());

    auto declined = owner.supervisor->stop_instance(kId, instances::StopMode::graceful);
    ASSERT_TRUE(declined) << declined.error().display();
    EXPECT_EQ(*declined, (StopInstanceResponse{kId, false, std::nullopt}));
    std::ofstream{owner.root / "go"};
    auto exit = owner.settled();
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->exit_code, c.code);
    EXPECT_EQ(exit->outcome, c.outcome);
    EXPECT_EQ(owner.events().back(), c.outcome == ExitOutcome::crashed
                                         ? CoreEvent(CoreEvent::InstanceCrashed{kId, c.code, exit->log_tail})
                                         : CoreEvent(CoreEvent::InstanceStopped{kId, c.code}));
    EXPECT_EQ(owner.crash_calls.size(), c.crashes);
  }
}

TEST(LiveStop, AForcedStopKillsAtOnceWithoutAskingTheClient) {
  Owner owner;
  owner.supervisor->stop_grace = 20s;  // never reached
  CountedWindows windows;
  supervisor_set_window_ops(*owner.supervisor, windows.ops(true));
  owner.time_waits_for([&] { return owner.kills == 0 || owner.exit_recorded(); });
  ASSERT_TRUE(owner.launch(client_until(""), platform::NamedThread::spawn));
  ASSERT_TRUE(owner.trap_set());

  const auto start = owner.clock.now_steady();
  auto answer = owner.supervisor->stop_instance(kId, instances::StopMode::force);
  ASSERT_TRUE(answer) << answer.error().display();
  EXPECT_LT(owner.clock.now_steady() - start, 20s);
  EXPECT_EQ(*answer, (StopInstanceResponse{kId, true, 1}));
  EXPECT_EQ(windows.closes, 0);
  auto exit = owner.settled();
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->outcome, ExitOutcome::stopped);
}

TEST(Stop, AnInstanceThatAlreadyEndedAnswersItsExitAndIsNotSignalled) {
  for (auto mode : {instances::StopMode::graceful, instances::StopMode::force}) {
    Owner owner;
    auto client = tamctl_test::SpawnedChild::start({"sleep", "30"});
    owner.record_instance(recorded(client.pid(), "running", identity_of(client.pid())));
    owner.supervisor->tables->exited_instances.with([](auto& exited) {
      exited.emplace(kId, InstanceExit{"last words", 5, ExitOutcome::crashed});
    });
    EXPECT_EQ(*owner.supervisor->stop_instance(kId, mode), (StopInstanceResponse{kId, true, 5}));
    EXPECT_EQ(process_presence(client.pid()), ProcessPresence::running);
  }
}

TEST(LiveStop, ASignalRefusedOverAChangedIdentityIsAConflictWhileThePidLives) {
  const struct {
    instances::StopMode mode;
    std::string message;  // {} is the instance id or the pid
  } cases[] = {
      {instances::StopMode::graceful, "instance '{}' process identity changed; refusing to signal"},
      {instances::StopMode::force, "process identity changed for PID {} (reuse suspected); refusing to signal"},
  };
  for (const auto& c : cases) {
    Owner owner;
    owner.supervisor->stop_grace = 50ms;
    auto other = tamctl_test::SpawnedChild::start({"sleep", "30"});
    owner.supervisor->tables->live_instances.with([&](auto& live) {
      live.emplace(kId, LiveInstance{other_than(identity_of(other.pid())), "default", {}, new_flag(), other.pid()});
    });
    auto answer = owner.supervisor->stop_instance(kId, c.mode);
    ASSERT_FALSE(answer);
    const std::string subject = c.mode == instances::StopMode::force ? std::to_string(other.pid()) : kId;
    EXPECT_EQ(answer.error(), CoreError(CoreError::Conflict{fmt::format(fmt::runtime(c.message), subject)}));
    EXPECT_EQ(process_presence(other.pid()), ProcessPresence::running);
  }
}

TEST(LiveStop, AClientGoneWithoutAnExitEntryIsStoppedWithoutACode) {
  Owner owner;
  owner.supervisor->stop_grace = 50ms;
  owner.supervisor->waits.escalation_extra = 50ms;
  auto gone = tamctl_test::SpawnedChild::start({"sleep", "30"});
  const auto identity = identity_of(gone.pid());
  gone.kill();
  owner.supervisor->tables->live_instances.with([&](auto& live) {
    live.emplace(kId, LiveInstance{identity, "default", {}, new_flag(), gone.pid()});
  });
  EXPECT_EQ(*owner.supervisor->stop_instance(kId, instances::StopMode::force), (StopInstanceResponse{kId, true, {}}));
}

TEST(RecordedStop, AnswersWithoutSignallingWhatItMustNotTouch) {
  const struct {
    std::string status;
    bool identity;
    std::optional<CoreError> error;  // none: stopped without a code
  } cases[] = {
      {"stopped", true, {}},
      {"crashed", true, {}},
      {"failed", true, {}},
      {"timeout", true, {}},
      {"running", false,
       CoreError::Conflict{"instance '" + kId +
                           "' has no native process identity; refusing to signal a possibly reused PID"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    Owner owner;
    auto client = tamctl_test::SpawnedChild::start({"sleep", "30"});
    const auto identity = c.identity ? std::optional(identity_of(client.pid())) : std::nullopt;
    owner.record_instance(recorded(client.pid(), c.status, identity));
    auto answer = owner.supervisor->stop_instance(kId, instances::StopMode::graceful);
    if (c.error) {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), *c.error);
      // The request stays for the adoption watch, which would classify.
      EXPECT_TRUE(owner.supervisor->tables->adopted_stop_requests.with([](auto& ids) { return ids.contains(kId); }));
    } else {
      EXPECT_EQ(*answer, (StopInstanceResponse{kId, true, {}}));
    }
    EXPECT_EQ(process_presence(client.pid()), ProcessPresence::running);
  }
  Owner owner;
  EXPECT_EQ(owner.supervisor->stop_instance("inst-unknown", instances::StopMode::force).error(),
            CoreError(CoreError::NotFound{"instance", "inst-unknown"}));
}

TEST(RecordedStop, KillsTheRecordedClientAndRetiresItOnce) {
  const struct {
    std::string status;
    std::vector<std::string> abandoned;
  } cases[] = {{"running", {}}, {"starting", {kId}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    Owner owner;
    supervisor_set_install_store(*owner.supervisor, owner.install_store());
    fs::create_directories(owner.root / "monitors");
    std::ofstream(owner.root / ("monitors/" + kId + ".logtail")) << "bye";
    fs::create_directories(owner.root / ("instances/" + kId + ".ack"));
    auto client = tamctl_test::SpawnedChild::start({"sleep", "30"});
    owner.record_instance(recorded(client.pid(), c.status, identity_of(client.pid())));
    // Killed, the client ends (a zombie of this test until it is waited for).
    owner.time_waits_for([&] { return owner.kills == 0 || process_presence(client.pid()) == ProcessPresence::gone; });

    // Graceful or not: a recorded client has no window to ask.
    EXPECT_EQ(*owner.supervisor->stop_instance(kId, instances::StopMode::graceful),
              (StopInstanceResponse{kId, true, {}}));
    EXPECT_EQ(client.wait(), 128 + 9);
    EXPECT_EQ(owner.record_file(kId)->status, "stopped");
    EXPECT_EQ(owner.events(),
              (std::vector<protocol::CoreEvent>{protocol::CoreEvent::InstanceStopped{kId, std::nullopt}}));
    EXPECT_EQ(owner.abandon_calls, c.abandoned);
    EXPECT_FALSE(fs::exists(owner.root / ("instances/" + kId + ".ack")));
    {
      auto locked = owner.state->lock();
      EXPECT_EQ(locked->live_instances.at(kId).status, "stopped");
      EXPECT_TRUE(locked->profile_leases().empty());
      EXPECT_TRUE(locked->runtime_pins().empty());
      EXPECT_TRUE(locked->pending_attempts().empty());
    }
    EXPECT_EQ(owner.supervisor->tables->exited_instances.with([](auto& exited) { return exited.at(kId); }),
              (InstanceExit{"bye", std::nullopt, ExitOutcome::stopped}));
    // Asked again: the exit entry answers, nothing is published twice.
    EXPECT_EQ(*owner.supervisor->stop_instance(kId, instances::StopMode::force), (StopInstanceResponse{kId, true, {}}));
    EXPECT_EQ(owner.events().size(), 1u);
  }
}

TEST(RecordedStop, APidNowNamingAnotherProcessIsNeverSignalledAndTheInstanceIsRetired) {
  Owner owner;
  auto stranger = tamctl_test::SpawnedChild::start({"sleep", "30"});
  owner.record_instance(recorded(stranger.pid(), "running", other_than(identity_of(stranger.pid()))));
  EXPECT_EQ(*owner.supervisor->stop_instance(kId, instances::StopMode::force), (StopInstanceResponse{kId, true, {}}));
  EXPECT_EQ(process_presence(stranger.pid()), ProcessPresence::running);
  EXPECT_EQ(owner.record_file(kId)->status, "stopped");
}

}  // namespace
}  // namespace launcher_core::supervision
