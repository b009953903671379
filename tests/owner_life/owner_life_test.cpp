// The running owner in this process: what start-up publishes and resets,
// the serve loop's interrupt and authority check, graceful shutdown with
// its budgets (shortened), the lock watchdog and the connection budget.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "discovery/discovery_record.hpp"
#include "ipc/handshake_proof.hpp"
#include "json/json.hpp"
#include "owner_life/running_owner.hpp"
#include "owner_server/authority.hpp"
#include "owner_server/owner_log.hpp"
#include "owner_server/raw_client.hpp"
#include "owner_server/test_owner.hpp"
#include "owner_state/owner_lock.hpp"
#include "platform/clock.hpp"
#include "platform/folder_watch.hpp"
#include "platform/random.hpp"
#include "platform/testing/fixed_random.hpp"
#include "platform/testing/manual_folder_watch.hpp"
#include "protocol/frames.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace life = launcher_core::owner_life;
using life_test::quick_timings;
using life_test::RunningOwner;
using owner_test::kClosed;
using owner_test::kNonce;
using owner_test::RawClient;

life::StartConfig quick_config() {
  life::StartConfig config;
  config.timings = quick_timings();
  return config;
}

bool discovery_exists(const std::string& root) { return fs::exists(fs::symlink_status(root + "/owner-ipc.json")); }

bool lock_is_free(const std::string& root) {
  return launcher_core::owner_state::acquire_owner_lock(platform::posix_file_system(), root).has_value();
}

// Whether the owner answers a hello with the proof of its own record.
bool answers_with_proof(RawClient& client, const launcher_core::discovery::IpcInfo& record) {
  auto proof = launcher_core::protocol::deserialize_handshake_proof(client.hello());
  return proof && launcher_core::ipc::verify_handshake_proof(record.auth_token, kNonce, record.epoch, record.flavor,
                                                             record.protocol_version, proof->proof);
}

// The owner starts in a subdirectory that does not yet exist, so start has to create it; the mode
// checks below then cover a directory the owner made itself.
TEST(OwnerLife, PublishesItsRecordServesAndUnpublishesOnInterrupt) {
  tamctl_test::TempDir root;
  RunningOwner owner(root.path() + "/fresh", quick_config());
  // start returns an empty optional on success, so any other value is the failure, which the
  // assertion prints.
  ASSERT_EQ(owner.start(), std::nullopt);
  const std::string dir = root.path() + "/fresh";

  // One zero-initialised stat buffer serves both calls; each stat overwrites it before its mode is
  // read.
  struct stat info {};
  ASSERT_EQ(::stat((dir + "/owner-ipc.json").c_str(), &info), 0);
  // Masking with 07777 drops the file-type bits and keeps the permission, setuid, setgid and
  // sticky bits, so the record must be exactly owner read and write.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(dir.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  // The record is read back through the real file layer, not the owner's, so this checks what
  // another process would find.
  auto published = launcher_core::discovery::read_discovery(platform::posix_file_system(), dir);
  ASSERT_TRUE(published);
  EXPECT_EQ(*published, owner.record());
  EXPECT_TRUE(published->endpoint.starts_with("tcp://127.0.0.1:")) << published->endpoint;
  EXPECT_EQ(published->auth_token.size(), 64u);
  // find_first_not_of returning npos means every character is a lowercase hex digit; a single
  // uppercase letter would fail.
  EXPECT_EQ(published->auth_token.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The owner runs inside the test process, so the published pid is the test's own.
  EXPECT_EQ(published->pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(published->flavor, "public");
  EXPECT_EQ(published->version, "0.1.28");
  EXPECT_EQ(published->protocol_version, 1u);

  // serve returns while the loop keeps running, which lets the test connect on the next line.
  owner.serve();
  RawClient client(owner.port());
  EXPECT_TRUE(answers_with_proof(client, owner.record()));

  owner.interrupt_and_wait();
  EXPECT_FALSE(discovery_exists(dir));
  EXPECT_TRUE(lock_is_free(dir));
  // An empty standard error shows that an interrupted, graceful stop writes nothing there.
  EXPECT_EQ(owner.doubles().stderr_text(), "");
}

// The interrupt ends the serve loop's tick in progress, and the shutdown
// announcement the accept that is pending: intake stops at once, never by
// running out its budget.
TEST(OwnerLife, AnInterruptStopsIntakeAtOnce) {
  tamctl_test::TempDir root;
  owner_test::OwnerLog log;
  auto config = quick_config();
  // With an hour-long tick, only the interrupt can end the tick in progress; if intake waited for
  // the tick, interrupt_and_wait would not return within the test.
  config.timings.serve_tick = std::chrono::hours{1};
  RunningOwner owner(root.path() + "/fresh", std::move(config));
  ASSERT_EQ(owner.start(), std::nullopt);
  owner.serve();
  {
    RawClient client(owner.port());
    EXPECT_TRUE(answers_with_proof(client, owner.record()));
  }
  owner.interrupt_and_wait();
  // OwnerLog is created before the owner, so it records everything the owner logs; the shutdown
  // announcement must be the only line.
  EXPECT_EQ(log.lines(), std::vector<std::string>{"OTHER IPC server accept loop shutting down"});
  EXPECT_EQ(owner.doubles().stderr_text(), "");
}

TEST(OwnerLife, EachStartDrawsItsOwnTokenAndEpoch) {
  tamctl_test::TempDir root;
  launcher_core::discovery::IpcInfo first;
  {
    RunningOwner owner(root.path(), quick_config());
    ASSERT_EQ(owner.start(), std::nullopt);
    // The record is copied while the first owner still exists; leaving the block ends that owner
    // before the second start.
    first = owner.record();
  }
  RunningOwner owner(root.path(), quick_config());
  ASSERT_EQ(owner.start(), std::nullopt);
  EXPECT_NE(owner.record().auth_token, first.auth_token);
  EXPECT_NE(owner.record().epoch, first.epoch);
}

// One services value goes from the life to the command context: a clock or
// random source given to the owner is the one its handlers use, and the
// epoch and token are drawn from that source.
TEST(OwnerLife, TheHandlersGetTheServicesTheOwnerWasGiven) {
  tamctl_test::TempDir root;
  platform::ManualClock clock;
  platform::FixedRandom random(7);
  // The callback adjusts the doubles before start, so the owner is built with the manual clock and
  // fixed random source.
  RunningOwner owner(root.path(), quick_config(), [&](life_test::LifeDoubles& doubles) {
    doubles.clock = &clock;
    doubles.random = &random;
  });
  ASSERT_EQ(owner.start(), std::nullopt);
  const auto& services = owner.context().services();
  // Comparing addresses proves the handlers hold the very objects given, not copies or the system
  // services.
  EXPECT_EQ(&services.clock, &clock);
  EXPECT_EQ(&services.random, &random);
  // A started_at of exactly this value shows it came from the manual clock rather than the system
  // clock.
  EXPECT_EQ(owner.record().started_at, 1'700'000'000);
  // Drawn in this order: the epoch, then the token's two UUIDs.
  platform::FixedRandom same(7);
  const std::string epoch = platform::uuid_hyphenated(same.uuid_v4());
  const std::string token = platform::uuid_simple(same.uuid_v4()) + platform::uuid_simple(same.uuid_v4());
  EXPECT_EQ(owner.record().epoch, epoch);
  EXPECT_EQ(owner.record().auth_token, token);
}

TEST(OwnerLife, TheDevRuntimeCacheGoesAtStartAndALinksTargetStays) {
  const struct {
    std::string name;
    std::function<void(const std::string& cache, const std::string& outside)> plant;
  } cases[] = {
      {"a directory tree",
       [](const std::string& cache, const std::string&) {
         fs::create_directories(cache + "/jdk/bin");
         std::ofstream(cache + "/jdk/bin/java") << "x";
         // The link inside the cache points outside the root; removing the tree must remove the
         // link and leave its target alone, which the check on /etc/hostname confirms.
         fs::create_symlink("/etc/hostname", cache + "/jdk/link");
       }},
      {"a file", [](const std::string& cache, const std::string&) { std::ofstream(cache) << "x"; }},
      {"a link to a directory",
       [](const std::string& cache, const std::string& outside) { fs::create_directory_symlink(outside, cache); }},
      {"a link to a file",
       [](const std::string& cache, const std::string& outside) { fs::create_symlink(outside + "/kept", cache); }},
  };
  for (const auto& c : cases) {
    // Each case gets fresh roots, so nothing removed or left over in one case affects the next.
    tamctl_test::TempDir root;
    tamctl_test::TempDir outside;
    std::ofstream(outside.path() + "/kept") << "kept";
    c.plant(root.path() + "/dev-runtimes", outside.path());
    RunningOwner owner(root.path(), quick_config());
    ASSERT_EQ(owner.start(), std::nullopt) << c.name;
    // symlink_status does not follow links, so a dangling link left at the cache path still counts
    // as present and fails the check.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root.path() + "/dev-runtimes"))) << c.name;
    EXPECT_EQ(tamctl_test::read_text(outside.path() + "/kept"), "kept") << c.name;
    EXPECT_EQ(tamctl_test::read_text("/etc/hostname").empty(), false);
  }
}

TEST(OwnerLife, TheStartSweepsTheFilesOfMonitorsThatEnded) {
  tamctl_test::TempDir root;
  const std::string monitors = root.path() + "/monitors";
  fs::create_directories(monitors);
  // inst-a has an exit record and all three of its files must go, while inst-b has none and keeps
  // its record; the stray file is expected to go as well.
  for (const char* name : {"inst-a.json", "inst-a.logtail", "inst-a.exit.json", "inst-b.json", "stray.txt"}) {
    std::ofstream(monitors + "/" + name) << "x";
  }
  RunningOwner owner(root.path(), quick_config());
  ASSERT_EQ(owner.start(), std::nullopt);
  std::vector<std::string> left;
  // directory_iterator gives no order, but at most one entry is expected, so comparing in
  // iteration order is enough.
  for (const auto& entry : fs::directory_iterator(monitors)) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"inst-b.json"});
}

TEST(OwnerLife, TheStartRemovesTheIncomingCopiesOfMigrationsCutShort) {
  tamctl_test::TempDir root;
  const std::string staging = root.path() + "/migration-staging/tamsel/live/" + std::string(64, 'd');
  fs::create_directories(staging);
  // Only the names with the incoming prefix may be removed; client.jar, in the same staging
  // directory, must survive.
  for (const char* name : {"~incoming.4194301.0", "~incoming.4194301.1", "client.jar"}) {
    std::ofstream(staging + "/" + name) << "x";
  }
  RunningOwner owner(root.path(), quick_config());
  ASSERT_EQ(owner.start(), std::nullopt);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(staging)) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"client.jar"});
}

TEST(OwnerLife, APollThatNeverReturnsEndsTheShutdownIncompleteWithinItsBudgets) {
  tamctl_test::TempDir root;
  owner_test::OwnerLog log;
  std::promise<void> release;
  // The future is shared so the copy of the poll held by the owner can wait on it while the test
  // keeps the promise.
  std::shared_future<void> released = release.get_future().share();
  auto entered = std::make_shared<std::atomic<bool>>(false);
  auto config = quick_config();
  // Short settle and drop budgets make the shutdown give up on the stuck poll quickly instead of
  // waiting for it.
  config.timings.scheduler_settle = std::chrono::milliseconds{30};
  config.timings.drop_scheduler = std::chrono::milliseconds{30};
  config.poll = [released, entered](auto&, std::int64_t, const std::atomic<bool>&) {
    *entered = true;
    released.wait();
  };
  RunningOwner owner(root.path(), config);
  ASSERT_EQ(owner.start(), std::nullopt);
  owner.serve();
  // Waiting until the poll has entered guarantees that the shutdown meets a poll in flight rather
  // than beating it to start.
  ASSERT_TRUE(owner_test::eventually([&] { return entered->load(); }));
  owner.interrupt_and_wait();
  // The release comes only after the shutdown has returned, so the blocked worker can finish
  // instead of waiting forever.
  release.set_value();

  EXPECT_EQ(owner.doubles().stderr_text(),
            "graceful shutdown incomplete: operation cancelled: scheduler-poll-settle\n");
  EXPECT_FALSE(discovery_exists(root.path()));
  // Both warnings are expected in this order: the idle budget runs out first, then the settle
  // budget.
  const std::vector<std::string> warnings{
      "WARN scheduler poll still in flight after idle budget; stopped polls persist nothing, but the worker outlived "
      "unpublish",
      "WARN scheduler poll still in flight after settle budget; stopped polls persist nothing, but the worker "
      "outlived unpublish"};
  std::vector<std::string> seen;
  for (const auto& line : log.lines()) {
    // Only the scheduler warnings are compared, so other log lines from start and shutdown do not
    // matter.
    if (line.starts_with("WARN scheduler")) seen.push_back(line);
  }
  EXPECT_EQ(seen, warnings);
}

TEST(OwnerLife, ThePollRunsAtStartThenEveryPeriodAndNeverAfterTheShutdown) {
  tamctl_test::TempDir root;
  auto polls = std::make_shared<std::atomic<int>>(0);
  auto config = quick_config();
  config.timings.scheduler_period = std::chrono::milliseconds{20};
  // Every poll must see the owner state, a current time past the fixed instant and a stop flag
  // that is not yet set.
  config.poll = [polls](launcher_core::api::CommandContext& context, std::int64_t now, const std::atomic<bool>& stop) {
    EXPECT_TRUE(context.owner_state());
    EXPECT_GT(now, 1'700'000'000);
    EXPECT_FALSE(stop.load());
    ++*polls;
  };
  RunningOwner owner(root.path(), config);
  ASSERT_EQ(owner.start(), std::nullopt);
  owner.serve();
  // Three polls means the one at start plus at least two after the 20 ms period.
  ASSERT_TRUE(owner_test::eventually([&] { return polls->load() >= 3; }));
  owner.interrupt_and_wait();
  const int at_exit = polls->load();
  // Sixty milliseconds is three periods of 20 ms; the count must not move, so no poll runs after
  // the shutdown.
  std::this_thread::sleep_for(std::chrono::milliseconds{60});
  EXPECT_EQ(polls->load(), at_exit);
}

TEST(OwnerLife, ALeaseOutlivingTheShutdownKeepsTheLockAndIsReported) {
  tamctl_test::TempDir root;
  auto config = quick_config();
  config.timings.lease_wait = std::chrono::milliseconds{20};
  config.timings.drop_leases = std::chrono::milliseconds{20};
  RunningOwner owner(root.path(), config);
  ASSERT_EQ(owner.start(), std::nullopt);
  // The lease is taken by the test and held across the shutdown, standing in for an admitted
  // operation that never finishes.
  auto lease = launcher_core::owner_state::acquire_authority_lease(owner.authority());
  ASSERT_NE(lease, nullptr);
  owner.serve();
  owner.interrupt_and_wait();

  EXPECT_EQ(owner.doubles().stderr_text(),
            "graceful shutdown incomplete: lock error: graceful shutdown timed out with 1 admitted operations still "
            "holding authority leases; OS lock remains pinned\n");
  EXPECT_FALSE(discovery_exists(root.path()));
  // The owner has gone and its record is removed, yet the lock stays taken because the lease still
  // pins it.
  EXPECT_FALSE(lock_is_free(root.path()));
  // Dropping the last lease is what frees the lock, as the next check shows.
  lease.reset();
  EXPECT_TRUE(lock_is_free(root.path()));
}

TEST(OwnerLife, LosingTheLockFileEndsTheOwnerAndLeavesASuccessorsRecord) {
  const struct {
    std::string name;
    std::function<void(const std::string& lock_path)> lose;
  } cases[] = {
      {"removed", [](const std::string& path) { fs::remove(path); }},
      {"replaced",
       [](const std::string& path) {
         // Renaming a new empty file over the lock path leaves the name in place but with a
         // different file behind it.
         std::ofstream(path + ".new") << "";
         fs::rename(path + ".new", path);
       }},
  };
  for (const auto& c : cases) {
    tamctl_test::TempDir root;
    owner_test::OwnerLog log;
    RunningOwner owner(root.path(), quick_config());
    ASSERT_EQ(owner.start(), std::nullopt);
    owner.serve();
    c.lose(root.path() + "/owner.lock");
    // The owner has to notice the loss by itself; the test does nothing but wait.
    ASSERT_TRUE(owner_test::eventually([&] { return !owner.authority()->held(); })) << c.name;
    // A successor that took the new lock publishes before the old owner
    // has finished leaving.
    auto successor = owner.record();
    // Any epoch other than the owner's distinguishes the successor's record from the one the old
    // owner published.
    successor.epoch = "99999999-2222-4333-8444-555555555555";
    ASSERT_TRUE(launcher_core::discovery::publish_discovery(platform::posix_file_system(), root.path(), successor));

    // No interrupt is sent: a lost lock has to end the owner on its own.
    ASSERT_TRUE(owner.ended_within(std::chrono::seconds{10})) << c.name;
    EXPECT_EQ(owner.doubles().stderr_text(), "owner authority lost; daemon exiting\n") << c.name;
    auto kept = launcher_core::discovery::read_discovery(platform::posix_file_system(), root.path());
    ASSERT_TRUE(kept) << c.name;
    // The old owner, on leaving, must neither remove nor overwrite the record its successor
    // published.
    EXPECT_EQ(*kept, successor) << c.name;
    std::vector<std::string> set_aside;
    for (const auto& entry : fs::directory_iterator(root.path())) {
      std::string name = entry.path().filename().string();
      // Names beginning owner-ipc.json. would be copies set aside during the exit; none may
      // remain.
      if (name.starts_with("owner-ipc.json.")) set_aside.push_back(name);
    }
    EXPECT_EQ(set_aside, std::vector<std::string>{}) << c.name;
    auto lines = log.lines();
    // The lock loss has to be reported exactly once, however many parts of the owner notice it.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "WARN Owner lock file lost! Fencing owner dispatch."), 1)
        << c.name;
  }
}

// An owner's last word (the winner's last finalization attempt) runs once
// its tasks have settled, while its record stands and the lock is still
// its own; an owner that lost its lock says nothing.
TEST(OwnerLife, TheLastWordBeforeTheLockIsGivenUpNeverAfterItWasLost) {
  const struct {
    const char* what;
    bool lose_lock;
    int spoken;
  } cases[] = {
      {"a graceful stop", false, 1},
      {"the lock lost", true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tamctl_test::TempDir root;
    int spoken = 0;
    bool lock_held = false;
    bool published = false;
    auto config = quick_config();
    // The callback counts its calls and notes whether the lock was still held and the record still
    // present at that moment.
    config.before_release = [&] {
      ++spoken;
      // lock_is_free tries to take the lock from the test, so a failed attempt means the owner
      // still holds it.
      lock_held = !lock_is_free(root.path());
      published = discovery_exists(root.path());
    };
    RunningOwner owner(root.path(), std::move(config));
    ASSERT_EQ(owner.start(), std::nullopt);
    owner.serve();
    if (c.lose_lock) {
      fs::remove(root.path() + "/owner.lock");
      ASSERT_TRUE(owner.ended_within(std::chrono::seconds{10}));
    } else {
      owner.interrupt_and_wait();
    }
    EXPECT_EQ(spoken, c.spoken);
    // The lock and the record are expected at the last word only when it is spoken; in the
    // lost-lock case both stay false.
    EXPECT_EQ(lock_held, c.spoken == 1);
    EXPECT_EQ(published, c.spoken == 1);
  }
}

// With the data root watched, the watchdog looks at each change the watch
// reports and at nothing in between; what no watch reports, the serve
// loop's look at its tick finds; a root that cannot be watched is looked
// at every period.
TEST(OwnerLife, TheLockIsLookedAtOnEachChangeOfTheWatchedRootOrEachPeriodWithoutAWatch) {
  using std::chrono::hours;
  using std::chrono::milliseconds;
  const struct {
    std::string name;
    bool refuse_watch;
    bool report_change;
    std::chrono::nanoseconds watchdog_period, serve_tick;
    std::string err;  // the serve loop's words once the lock is lost
  } cases[] = {
      {"a change reported", false, true, hours{1}, hours{1}, ""},
      {"no change reported, the serve tick", false, false, hours{1}, milliseconds{10},
       "owner authority lost; daemon exiting\n"},
      {"no watch, the period", true, false, milliseconds{5}, hours{1}, ""},
  };
  for (const auto& c : cases) {
    tamctl_test::TempDir root;
    owner_test::OwnerLog log;
    platform::ManualFolderWatcher watcher;
    watcher.refuse = c.refuse_watch;
    auto config = quick_config();
    config.timings.watchdog_period = c.watchdog_period;
    config.timings.serve_tick = c.serve_tick;
    RunningOwner owner(root.path(), config, [&](life_test::LifeDoubles& d) { d.watch_folder = watcher.watcher(); });
    ASSERT_EQ(owner.start(), std::nullopt) << c.name;
    owner.serve();
    // The owner has to ask to watch exactly the data root, once, even in the case where the watch
    // is refused.
    EXPECT_EQ(watcher.folders(), std::vector<std::string>{root.path()}) << c.name;

    fs::remove(root.path() + "/owner.lock");
    if (c.report_change) {
      // Nothing looks until the watch says so.
      EXPECT_TRUE(owner.authority()->held()) << c.name;
      ASSERT_TRUE(watcher.change()) << c.name;
    }
    ASSERT_TRUE(owner_test::eventually([&] { return !owner.authority()->held(); })) << c.name;
    // Only a short serve tick ends the owner by itself; in the other cases the test has to
    // interrupt it.
    if (c.serve_tick < hours{1}) {
      ASSERT_TRUE(owner.ended_within(std::chrono::seconds{10})) << c.name;
    } else {
      owner.interrupt_and_wait();
    }
    // Only the serve loop's discovery of the loss writes to standard error; a loss found by the
    // watchdog writes nothing there.
    EXPECT_EQ(owner.doubles().stderr_text(), c.err) << c.name;
    auto lines = log.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "WARN Owner lock file lost! Fencing owner dispatch."), 1)
        << c.name;
  }
}

// The system's watch of the root notices each way of losing the lock at
// once: neither the watchdog's period nor the serve loop's tick comes
// within the test.
TEST(OwnerLife, TheSystemsWatchNoticesALostLockAtOnce) {
  const struct {
    std::string name;
    std::function<void(const fs::path& top)> lose;
  } cases[] = {
      {"removed", [](const fs::path& top) { fs::remove(top / "a/b/root/owner.lock"); }},
      {"replaced",
       [](const fs::path& top) {
         std::ofstream(top / "a/b/root/owner.lock.new") << "";
         fs::rename(top / "a/b/root/owner.lock.new", top / "a/b/root/owner.lock");
       }},
      {"a folder above renamed", [](const fs::path& top) { fs::rename(top / "a", top / "a-moved"); }},
  };
  for (const auto& c : cases) {
    tamctl_test::TempDir top;
    // Only the folders above the root are created; the owner creates the root itself at start.
    fs::create_directories(top / "a/b");
    auto config = quick_config();
    // Both intervals are an hour, so within the test only the real watch can notice the loss.
    config.timings.watchdog_period = std::chrono::hours{1};
    config.timings.serve_tick = std::chrono::hours{1};
    RunningOwner owner(top.path() + "/a/b/root", config,
                       [](life_test::LifeDoubles& d) { d.watch_folder = platform::watch_folder; });
    ASSERT_EQ(owner.start(), std::nullopt) << c.name;
    owner.serve();
    c.lose(top.path());
    EXPECT_TRUE(owner_test::eventually([&] { return !owner.authority()->held(); })) << c.name;
    owner.interrupt_and_wait();
  }
}

// A fenced owner keeps accepting connections but has to close each new one rather than serve it.
TEST(OwnerLife, AFencedOwnerClosesNewConnectionsAtOnce) {
  tamctl_test::TempDir root;
  auto config = quick_config();
  // A 30 s tick shows that the close does not wait for the serve loop's next look.
  config.timings.serve_tick = std::chrono::seconds{30};
  RunningOwner owner(root.path(), config);
  ASSERT_EQ(owner.start(), std::nullopt);
  owner.serve();
  owner.authority()->fence();
  RawClient client(owner.port());
  client.send_line(R"({"handshake":"hs1","nonce":"0123456789abcdef0123456789abcdef"})");
  EXPECT_EQ(client.read_line(), kClosed);
}

TEST(OwnerLife, ConnectionsOverBudgetAreClosedAndTheOthersServed) {
  tamctl_test::TempDir root;
  owner_test::OwnerLog log;
  auto config = quick_config();
  config.timings.connection_budget = 2;
  RunningOwner owner(root.path(), config);
  ASSERT_EQ(owner.start(), std::nullopt);
  owner.serve();

  // The first client connects and stays silent, holding one of the two slots.
  auto first = std::make_unique<RawClient>(owner.port());
  RawClient second(owner.port());
  ASSERT_TRUE(answers_with_proof(second, owner.record()));
  RawClient third(owner.port());
  // The third connection exceeds the budget of two, so it is closed and the drop is logged exactly
  // once.
  EXPECT_EQ(third.read_line(), kClosed);
  auto lines = log.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "WARN Connection budget exceeded, dropping connection"), 1);

  // The slot comes free only once the first connection's task has ended, so the check is retried
  // until a new client is served.
  first.reset();  // its slot comes free once its task has ended
  ASSERT_TRUE(owner_test::eventually([&] {
    // Each attempt uses a fresh client, because a connection that was refused cannot be reused.
    RawClient next(owner.port());
    return answers_with_proof(next, owner.record());
  }));
}

TEST(OwnerLife, ASilentConnectionHoldsNoSlotPastTheAuthenticationDeadline) {
  tamctl_test::TempDir root;
  auto config = quick_config();
  config.timings.connection_budget = 1;
  // With one slot and a 50 ms authentication deadline, a client that never speaks has to be cut
  // off quickly.
  config.timings.connection_limits.authentication = std::chrono::milliseconds{50};
  RunningOwner owner(root.path(), config);
  ASSERT_EQ(owner.start(), std::nullopt);
  owner.serve();

  RawClient silent(owner.port());
  // The silent client must get something other than a timeout, which means the owner closed it
  // well before ten seconds.
  EXPECT_NE(silent.read_line(std::chrono::seconds{10}), owner_test::kTimedOut);
  // Once the silent connection is closed, its only slot is free again for the next client.
  ASSERT_TRUE(owner_test::eventually([&] {
    RawClient next(owner.port());
    return answers_with_proof(next, owner.record());
  }));
}

}  // namespace
