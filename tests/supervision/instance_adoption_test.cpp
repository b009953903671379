// Adoption of clients that outlived the owner: which records get a watch,
// and how a watch retires a client that ends, over real processes. The
// watches poll on the owner's manual clock; a test that must see a watch
// look at a living client holds the clock until the client is gone.
#include "supervision/instance_adoption.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "log/log.hpp"
#include "supervised_owner.hpp"
#include "supervision/process_presence.hpp"
#include "support/spawned_child.hpp"

namespace launcher_core::supervision {
namespace {

using namespace test_owner;

// Captures the supervision's warnings while it lives.
struct CapturedLog {
  // sink is declared first, so it exists before set_sink installs it and returns the sink it
  // replaces; the destructor puts that one back.
  std::shared_ptr<log::CaptureSink> sink = std::make_shared<log::CaptureSink>();
  std::shared_ptr<log::Sink> previous = log::set_sink(sink);
  ~CapturedLog() { log::set_sink(previous); }
  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (const auto& record : sink->records()) {
      // Only warnings from the supervision target count, so other log traffic cannot change the
      // expected lists.
      if (record.target == "launcher_core::supervise" && record.level == log::Level::warn)
        out.push_back(record.message);
    }
    return out;
  }
};

InstanceRecord survivor(const std::string& id, std::uint32_t pid, const std::string& status,
                        std::optional<ProcessIdentity> identity) {
  InstanceRecord record;
  record.instance_id = id;
  record.pid = pid;
  record.game = "tamsel";
  record.channel = "stable";
  record.profile = "default";
  record.version_digest = kDigest;
  record.version_generation = 7;
  record.status = status;
  // Records for made-up pids pass no identity; records for real children pass their measured
  // identity.
  record.set_identity(identity);
  return record;
}

// Lets the watch look at its client `looks` times, then holds the clock
// (every sleep on it) until the client is gone; the looks taken so far.
struct HeldWatch {
  // Counts every sleep on the owner's clock; the first free_looks sleeps return at once, and later
  // ones block for up to 20 s until the client is gone, so the watch cannot poll again while it
  // lives.
  std::atomic<int> looks{0};
  void hold(Owner& owner, int free_looks, const tamctl_test::SpawnedChild& client) {
    owner.clock.set_before_sleep([this, free_looks, pid = client.pid()] {
      if (looks.fetch_add(1) < free_looks) return;
      EXPECT_TRUE(tamctl_test::eventually([pid] { return process_presence(pid) == ProcessPresence::gone; }, 20s));
    });
  }
  // True once the watch has taken its free looks and waits on the clock.
  bool waiting(int free_looks) const { return looks.load() > free_looks; }
};

// An empty adopted_watches set means every watch has retired its client and ended.
bool watches_done(Supervisor& supervisor) {
  return tamctl_test::eventually(
      [&] { return supervisor.tables->adopted_watches.with([](auto& watches) { return watches.empty(); }); });
}

// Running and starting records are adopted; the stopped one is not, and inst-live001 is skipped
// because it is already in live_instances.
TEST(Adoption, WatchesEachRecordThatMayStillRunOnce) {
  Owner owner;
  owner.record_instance(survivor("inst-run0001", 10, "running", std::nullopt));
  owner.record_instance(survivor("inst-start01", 11, "starting", std::nullopt));
  owner.record_instance(survivor("inst-live001", 12, "running", std::nullopt));
  owner.record_instance(survivor("inst-done001", 13, "stopped", std::nullopt));
  owner.supervisor->tables->live_instances.with([](auto& live) {
    live.emplace("inst-live001", LiveInstance{{}, "default", {}, new_flag(), 12});
  });
  std::vector<std::string> started;
  // The starter records the thread name and runs an empty body, so no watch ends and both ids stay
  // in adopted_watches. The names show the prefix "inst-adopt-" followed by the id's first eight
  // characters.
  ThreadStarter starter = [&](platform::ThreadOptions options, std::move_only_function<void()>) {
    started.push_back(options.name);
    return platform::NamedThread::spawn(std::move(options), [] {});
  };

  ASSERT_TRUE(supervisor_adopt_instances(*owner.supervisor, starter));
  // The second call starts nothing, since the ids already in adopted_watches are not watched
  // twice.
  ASSERT_TRUE(supervisor_adopt_instances(*owner.supervisor, starter));  // no second watch
  std::ranges::sort(started);
  EXPECT_EQ(started, (std::vector<std::string>{"inst-adopt-inst-run", "inst-adopt-inst-sta"}));
  EXPECT_EQ(owner.supervisor->tables->adopted_watches.with([](auto& watches) { return watches; }),
            (std::set<std::string>{"inst-run0001", "inst-start01"}));
}

TEST(Adoption, AWatchThatCannotStartIsDroppedAndLogged) {
  Owner owner;
  CapturedLog log;
  owner.record_instance(survivor(kId, 10, "running", std::nullopt));
  // Every start fails; the id is taken back out of adopted_watches and a warning is logged, while
  // adoption as a whole still succeeds.
  ThreadStarter failing = [](platform::ThreadOptions, std::move_only_function<void()>) {
    return std::expected<platform::NamedThread, std::string>(std::unexpected(std::string("no threads")));
  };
  ASSERT_TRUE(supervisor_adopt_instances(*owner.supervisor, failing));
  EXPECT_TRUE(owner.supervisor->tables->adopted_watches.with([](auto& watches) { return watches.empty(); }));
  EXPECT_EQ(log.warnings(), std::vector<std::string>{"adopted watch spawn failed: no threads"});
}

// The end of a client killed from outside: a crash while it ran, a stop
// when one was asked for, a failure before it was ready. Its exit code is
// unknown, so even a crash is never counted toward a crash loop.
TEST(AdoptedWatch, RetiresAClientKilledFromOutsideWithoutCountingACrash) {
  using protocol::CoreEvent;
  // status is the record's state at adoption, word the state it gets on retirement, abandoned the
  // ids passed to abandon, and warnings the expected supervision warnings.
  const struct {
    const char* name;
    std::string status;
    bool stop_requested;
    bool install_store;
    std::string word;
    ExitOutcome outcome;
    CoreEvent event;
    std::vector<std::string> abandoned;
    std::vector<std::string> warnings;
  } cases[] = {
      {"a running client crashed",
       "running",
       false,
       true,
       "crashed",
       ExitOutcome::crashed,
       CoreEvent::InstanceCrashed{kId, std::nullopt, "last lines"},
       {},
       {}},
      {"a crash without an install store",
       "running",
       false,
       false,
       "crashed",
       ExitOutcome::crashed,
       CoreEvent::InstanceCrashed{kId, std::nullopt, "last lines"},
       {},
       {}},
      {"a stop asked for it",
       "running",
       true,
       true,
       "stopped",
       ExitOutcome::stopped,
       CoreEvent::InstanceStopped{kId, std::nullopt},
       {},
       {}},
      {"it never became ready",
       "starting",
       false,
       true,
       "failed",
       ExitOutcome::failed,
       CoreEvent::InstanceStopped{kId, std::nullopt},
       {kId},
       {}},
      {"no install store to abandon in",
       "starting",
       false,
       false,
       "failed",
       ExitOutcome::failed,
       CoreEvent::InstanceStopped{kId, std::nullopt},
       {},
       {"adopted retire for inst-0a1 skips attempt abandon (no install store)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Owner owner;
    CapturedLog log;
    if (c.install_store) supervisor_set_install_store(*owner.supervisor, owner.install_store());
    fs::create_directories(owner.root / "monitors");
    // The monitor's tail supplies "last lines" for both the exit record and the crash event; the
    // ack directory must be removed when the client is retired.
    std::ofstream(owner.root / ("monitors/" + kId + ".logtail")) << "last lines";
    std::ofstream(owner.root / ("monitors/" + kId + ".exit.json")) << "{}";
    fs::create_directories(owner.root / ("instances/" + kId + ".ack"));
    std::ofstream(owner.root / ("instances/" + kId + ".ack/nonce-1.ack.json")) << "{}";
    auto client = tamctl_test::SpawnedChild::start({"sleep", "30"});
    // The client's real identity is recorded, so the watch sees the same process and not a
    // stranger.
    owner.record_instance(survivor(kId, client.pid(), c.status, owner.identity_now(client.pid())));
    if (c.stop_requested) owner.supervisor->tables->adopted_stop_requests.with([](auto& ids) { ids.insert(kId); });
    HeldWatch watch;
    watch.hold(owner, 3, client);

    ASSERT_TRUE(supervisor_adopt_instances(*owner.supervisor));
    // Once the watch has taken its three free looks, the status is still the original, showing
    // that looking at a living client leaves it untouched; only then is the client killed.
    ASSERT_TRUE(tamctl_test::eventually([&] { return watch.waiting(3); }));
    EXPECT_EQ(owner.record_file(kId)->status, c.status);  // looked at three times, untouched
    client.kill();
    ASSERT_TRUE(watches_done(*owner.supervisor));

    EXPECT_EQ(owner.supervisor->tables->exited_instances.with([](auto& exited) { return exited.at(kId); }),
              (InstanceExit{"last lines", std::nullopt, c.outcome}));
    EXPECT_EQ(owner.record_file(kId)->status, c.word);
    EXPECT_EQ(owner.events(), std::vector<CoreEvent>{c.event});
    EXPECT_TRUE(owner.crash_calls.empty());
    EXPECT_EQ(owner.abandon_calls, c.abandoned);
    EXPECT_EQ(log.warnings(), c.warnings);
    EXPECT_TRUE(owner.supervisor->tables->adopted_stop_requests.with([](auto& ids) { return ids.empty(); }));
    EXPECT_FALSE(fs::exists(owner.root / ("instances/" + kId + ".ack")));
    // Retirement also updates the shared state: the live instance gets the new word and no profile
    // lease, runtime pin or pending attempt is left.
    auto locked = owner.state->lock();
    EXPECT_EQ(locked->live_instances.at(kId).status, c.word);
    EXPECT_TRUE(locked->profile_leases().empty());
    EXPECT_TRUE(locked->runtime_pins().empty());
    EXPECT_TRUE(locked->pending_attempts().empty());
  }
}

TEST(AdoptedWatch, APidNowNamingAnotherProcessIsRetiredAtTheFirstPoll) {
  Owner owner;
  auto stranger = tamctl_test::SpawnedChild::start({"sleep", "30"});
  auto identity = owner.identity_now(stranger.pid()).value();
  // Moving the start time by one nanosecond makes the live pid a different process; the watch
  // retires the record as crashed at once and leaves that process running.
  identity.process_start_time_nanos += 1;
  owner.record_instance(survivor(kId, stranger.pid(), "running", identity));
  ASSERT_TRUE(supervisor_adopt_instances(*owner.supervisor));
  ASSERT_TRUE(watches_done(*owner.supervisor));
  EXPECT_EQ(owner.record_file(kId)->status, "crashed");
  EXPECT_EQ(process_presence(stranger.pid()), ProcessPresence::running);
}

TEST(AdoptedWatch, EndsWithoutPublishingWhenTheRecordWasRetiredElsewhere) {
  Owner owner;
  auto client = tamctl_test::SpawnedChild::start({"sleep", "30"});
  owner.record_instance(survivor(kId, client.pid(), "running", owner.identity_now(client.pid())));
  // The watch's first look waits until the record was retired elsewhere.
  std::atomic<bool> retired{false};
  // The watch's first sleep blocks until the record has been marked crashed in the live state, so
  // the watch finds it already retired, publishes nothing and leaves the client alone.
  owner.time_waits_for([&] { return retired.load(); });
  ASSERT_TRUE(supervisor_adopt_instances(*owner.supervisor));
  owner.state->lock()->live_instances.at(kId).status = "crashed";
  retired = true;
  ASSERT_TRUE(watches_done(*owner.supervisor));
  EXPECT_TRUE(owner.events().empty());
  EXPECT_EQ(process_presence(client.pid()), ProcessPresence::running);
}

TEST(AdoptedWatch, AStopOfTheWatchedClientRetiresItOnceAsStopped) {
  Owner owner;
  auto client = tamctl_test::SpawnedChild::start({"sleep", "30"});
  owner.record_instance(survivor(kId, client.pid(), "running", owner.identity_now(client.pid())));
  // Once the stop has killed the client, the time waits for its end, on the
  // stop's thread and on the watch's.
  owner.time_waits_for([&] { return owner.kills == 0 || process_presence(client.pid()) == ProcessPresence::gone; });
  ASSERT_TRUE(supervisor_adopt_instances(*owner.supervisor));

  auto answer = owner.supervisor->stop_instance(kId, instances::StopMode::graceful);
  ASSERT_TRUE(answer) << answer.error().display();
  EXPECT_EQ(*answer, (protocol::StopInstanceResponse{kId, true, std::nullopt}));
  ASSERT_TRUE(watches_done(*owner.supervisor));
  // Exactly one InstanceStopped event, so the stop and the watch do not both publish the client's
  // end.
  EXPECT_EQ(owner.events(),
            (std::vector<protocol::CoreEvent>{protocol::CoreEvent::InstanceStopped{kId, std::nullopt}}));
  EXPECT_EQ(owner.record_file(kId)->status, "stopped");
  EXPECT_TRUE(owner.crash_calls.empty());
}

TEST(AdoptedWatch, WarnsOnceWhenALivingClientHasNoLiveMonitor) {
  const struct {
    const char* name;
    bool exit_file;
    std::size_t warnings;
  } cases[] = {{"no monitor files at all", false, 1}, {"the monitor left its exit file", true, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Owner owner;
    CapturedLog log;
    fs::create_directories(owner.root / "monitors");
    // A record naming a process that is not running is no live monitor.
    std::ofstream(owner.root / ("monitors/" + kId + ".json"))
        << R"({"monitor_pid":1,"monitor_start_nanos":5,"monitor_boot_id":"boot-x"})";
    // With the monitor's exit file present, no warning is expected even though the monitor record
    // names no live monitor.
    if (c.exit_file) std::ofstream(owner.root / ("monitors/" + kId + ".exit.json")) << "";
    auto client = tamctl_test::SpawnedChild::start({"sleep", "30"});
    owner.record_instance(survivor(kId, client.pid(), "running", owner.identity_now(client.pid())));
    HeldWatch watch;
    // One free look is enough for the watch to notice the missing monitor; the count of one
    // warning shows it is not repeated on later looks.
    watch.hold(owner, 1, client);
    ASSERT_TRUE(supervisor_adopt_instances(*owner.supervisor));
    ASSERT_TRUE(tamctl_test::eventually([&] { return watch.waiting(1); }));
    client.kill();
    ASSERT_TRUE(watches_done(*owner.supervisor));
    std::vector<std::string> expected;
    if (c.warnings) {
      expected.push_back(fmt::format(
          "adopted instance 'inst-0a1' has no live log monitor while its client (pid {}) lives: log transport degraded",
          client.pid()));
    }
    EXPECT_EQ(log.warnings(), expected);
  }
}

}  // namespace
}  // namespace launcher_core::supervision
