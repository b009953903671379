// The owner's process table of a hand-off: identities and liveness from the
// probe, probe children started with the environment of a hand-off and kept
// in its own-child table, bound processes stopped only after their identity
// and nonce are proven, and the cooperative-shutdown request.
#include "selfupdate_handoff/handoff_process_ops.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "discovery/discovery_record.hpp"
#include "platform/file_system.hpp"
#include "platform/testing/fixed_environment.hpp"
#include "selfupdate_handoff/line_server.hpp"
#include "selfupdate_records/fake_process_table.hpp"
#include "support/real_services.hpp"
#include "support/record_fixtures.hpp"
#include "support/spawned_child.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace su = launcher_core::selfupdate_handoff;
namespace sr = launcher_core::selfupdate_records;
using Kind = su::ChildStatus::Kind;
using Outcome = su::CooperativeShutdownOutcome;
using platform::EnvironmentVariable;
using std::chrono::seconds;

using records_test::kNonce;

// Running and not a zombie.
bool running(std::uint32_t pid) {
  // A missing stat means no such process. State 'Z' is a zombie, which has ended even though its
  // entry remains.
  auto stat = platform::read_proc_stat(pid);
  return stat && stat->state != 'Z';
}

su::ProcessIdentity identity_of(std::uint32_t pid) {
  auto identity = platform::system_process_probe().capture(pid);
  // Throwing makes a test stop loudly instead of comparing against an empty identity.
  if (!identity) throw std::runtime_error("no identity for " + std::to_string(pid));
  return *identity;
}

// A table over the real system, its waits on a manual clock.
class ProcessTable : public ::testing::Test {
 protected:
  // The ops use real services, except that waits run on clock_ and spawns hand down `inherited`
  // instead of this test process's own environment. The mode defaults to terminate.
  su::OwnerProcessOps table(su::TerminationMode mode = su::TerminationMode::terminate) {
    return su::OwnerProcessOps(tamctl_test::real_services_with({.clock = &clock_, .environment = &inherited}), mode);
  }
  // An entry point that writes its environment beside itself and exits with
  // `code`.
  std::string entry_point(int code) {
    // The script writes its environment to "<path>.env", so a test can check what the spawned
    // child actually received.
    const std::string path = dir_ / fmt::format("entry-{}", code);
    std::ofstream(path) << fmt::format("#!/bin/sh\n/usr/bin/env > \"$0.env\"\nexit {}\n", code);
    // Without the executable bits, spawn would fail to start the script.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  }

  // The ops wait on this clock. A test can therefore see how long a wait lasted without really
  // sleeping.
  platform::ManualClock clock_;
  tamctl_test::TempDir dir_;
  // What this process would hand down: an owner that is itself a restart
  // child, started by a relaunch.
  const platform::FixedEnvironment inherited{{{"PATH", "/usr/bin:/bin"},
                                              {"TAMSEL_UPGRADE_RESTART", "1"},
                                              {"TAMSEL_RELAUNCHED_GENERATION", "/g/old"},
                                              {"TAMSEL_UPGRADE_NONCE", "inherited"}}};
};

// The fake /proc lists a sleeping process, a zombie and an entry that cannot be read. Pids 4545
// and 0 have no entry at all.
TEST(OwnerProcessOps, IdentityAndStatusComeFromTheProbe) {
  selfupdate_test::FakeProcessTable fake;
  // 700 is the start value the fake entry records; the expected identity is built from
  // start_nanos(700).
  fake.add(4242, 'S', 700);
  fake.add(4343, 'Z', 700);
  fake.add_unreadable(4444);
  selfupdate_test::FixedBoot boot;
  // The probe reads the fake table's path, with the boot identity supplied by the fixed boot.
  const platform::ProcessProbe probe(boot, fake.path());
  platform::ManualClock clock;
  su::OwnerProcessOps ops(tamctl_test::real_services_with({.clock = &clock, .processes = &probe}));
  // Only a readable live entry gives an identity. An unreadable entry is treated as running rather
  // than gone, because its state is in doubt.
  const struct {
    std::uint32_t pid;
    std::optional<su::ProcessIdentity> identity;
    Kind status;
  } cases[] = {
      {4242, su::ProcessIdentity{selfupdate_test::start_nanos(700), "boot-1b2c3d4e"}, Kind::running},
      {4343, std::nullopt, Kind::gone},     // ended
      {4444, std::nullopt, Kind::running},  // in doubt: not taken for gone
      {4545, std::nullopt, Kind::gone},
      {0, std::nullopt, Kind::gone},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ops.identity(c.pid), c.identity) << c.pid;
    // None of these pids is an own child, so each status carries code 0.
    EXPECT_EQ(ops.status(c.pid), (su::ChildStatus{c.status, 0})) << c.pid;
  }
  EXPECT_EQ(ops.termination_mode(), su::TerminationMode::terminate);
}

// Two inherited names are dropped: the restart flag and the relaunch guard. Other inherited names
// keep their order. A pair whose name is already present replaces its value in place, so the nonce
// stays second. Names not present are appended in the order the pairs give them.
TEST(UpgradeChildEnvironment, DropsTheRestartFlagAndTheRelaunchGuardThenSetsThePairsInOrder) {
  const std::vector<EnvironmentVariable> inherited{{"PATH", "/bin"},
                                                   {"TAMSEL_UPGRADE_RESTART", "1"},
                                                   {"TAMSEL_UPGRADE_NONCE", "inherited"},
                                                   {"TAMSEL_RELAUNCHED_GENERATION", "/g/old"},
                                                   {"HOME", "/home/u"}};
  // In the second case no nonce pair is given, so the inherited nonce survives. The restart flag
  // reappears only because the pairs set it.
  const struct {
    std::vector<EnvironmentVariable> pairs;
    std::vector<EnvironmentVariable> expected;
  } cases[] = {
      {{{"TAMSEL_UPGRADE", "1"}, {"TAMSEL_UPGRADE_NONCE", kNonce}},
       {{"PATH", "/bin"}, {"TAMSEL_UPGRADE_NONCE", kNonce}, {"HOME", "/home/u"}, {"TAMSEL_UPGRADE", "1"}}},
      // A restart child gets the flag only from its own pairs.
      {{{"TAMSEL_UPGRADE", "1"}, {"TAMSEL_UPGRADE_RESTART", "1"}},
       {{"PATH", "/bin"},
        {"TAMSEL_UPGRADE_NONCE", "inherited"},
        {"HOME", "/home/u"},
        {"TAMSEL_UPGRADE", "1"},
        {"TAMSEL_UPGRADE_RESTART", "1"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(su::upgrade_child_environment(inherited, c.pairs), c.expected);
}

// The spawn inherits `inherited` from the table, not the real environment of this process. The
// pairs are layered on top.
TEST_F(ProcessTable, AProbeChildRunsWithTheInheritedEnvironmentAndItsPairsAndIsReapedAsAnOwnChild) {
  auto ops = table();
  const std::string entry = entry_point(3);
  auto pid = ops.spawn(entry, {{"TAMSEL_UPGRADE", "1"}, {"TAMSEL_UPGRADE_NONCE", kNonce}});
  ASSERT_TRUE(pid) << pid.error().display();
  std::optional<int> code;
  // Each poll waits 1 ms on the manual clock and repeats until the child's exit code is returned.
  ASSERT_TRUE(
      tamctl_test::eventually([&] { return (code = ops.wait_exit(*pid, std::chrono::milliseconds{1})).has_value(); }));
  EXPECT_EQ(*code, 3);
  const std::string seen = tamctl_test::read_text(entry + ".env");
  // PATH carries the value from `inherited`, which shows the fixed environment was handed down.
  for (const std::string& line : std::vector<std::string>{"PATH=/usr/bin:/bin\n", "TAMSEL_UPGRADE=1\n",
                                                          "TAMSEL_UPGRADE_NONCE=" + kNonce + "\n"}) {
    EXPECT_NE(seen.find(line), std::string::npos) << line << seen;
  }
  // Neither the inherited restart flag nor the relaunch guard reaches a
  // probe child, and nothing but what was inherited and set does.
  for (const char* absent : {"TAMSEL_UPGRADE_RESTART=", "TAMSEL_RELAUNCHED_GENERATION=", "=inherited", "HOME="}) {
    // "=inherited" would match the inherited nonce if it had survived. HOME is absent because it
    // exists only in the real environment, not in `inherited`.
    EXPECT_EQ(seen.find(absent), std::string::npos) << absent << seen;
  }
  // Reaped: the pid is no own child any more.
  EXPECT_FALSE(ops.kill_registered(*pid));
  EXPECT_EQ(ops.status(*pid), (su::ChildStatus{Kind::gone, 0}));
}

// The exit code is reported by the first status call, which also reaps the child. Every later call
// reports gone.
TEST_F(ProcessTable, AnOwnChildThatEndedIsExitedWithItsCodeOnce) {
  auto ops = table();
  auto pid = ops.spawn(entry_point(7), {{"PATH", "/usr/bin:/bin"}});
  ASSERT_TRUE(pid);
  // The test waits until /proc no longer shows the child running, so the first status call is sure
  // to find an exit to collect.
  ASSERT_TRUE(tamctl_test::eventually([&] { return !running(*pid); }));
  EXPECT_EQ(ops.status(*pid), (su::ChildStatus{Kind::exited, 7}));
  // The first call reaped the child, so this call finds it gone and the code 7 is not reported a
  // second time.
  EXPECT_EQ(ops.status(*pid), (su::ChildStatus{Kind::gone, 0}));
}

// A child whose main thread has ended while another thread still runs: a
// zombie to /proc, not yet to its parent's wait. It is running until the
// wait says it ended, then exited, and only then no longer an own child.
TEST_F(ProcessTable, AnOwnChildWhoseMainThreadEndedFirstRunsUntilItsWaitSaysItEnded) {
  const std::string path = dir_ / "main-thread-ends-first";
  const std::string release = dir_ / "release";
  // The main thread calls pthread_exit, while a second thread polls every 10 ms for the release
  // file and then exits the process with code 5.
  std::ofstream(path) << fmt::format(
      "#!/usr/bin/python3\n"
      "import ctypes, os, threading, time\n"
      "def wind_down():\n"
      "    while not os.path.exists('{}'): time.sleep(0.01)\n"
      "    os._exit(5)\n"
      "threading.Thread(target=wind_down).start()\n"
      "ctypes.CDLL(None).pthread_exit(None)\n",
      release);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  auto ops = table();
  auto pid = ops.spawn(path, {});
  ASSERT_TRUE(pid) << pid.error().display();
  // /proc shows the process as a zombie once the main thread has ended, even though the second
  // thread still runs.
  ASSERT_TRUE(tamctl_test::eventually([&] { return !running(*pid); }));
  // The parent's wait has not yet reported an exit, so status still counts the child as running
  // and returns code 0.
  EXPECT_EQ(ops.status(*pid), (su::ChildStatus{Kind::running, 0}));
  EXPECT_TRUE(ops.identity(*pid));

  // Creating the release file makes the remaining thread exit with 5.
  std::ofstream(release) << "";
  std::optional<su::ChildStatus> status;
  ASSERT_TRUE(tamctl_test::eventually([&] { return (status = ops.status(*pid))->kind != Kind::running; }));
  EXPECT_EQ(*status, (su::ChildStatus{Kind::exited, 5}));
  // Once status has reaped the child, no identity can be read for the pid.
  EXPECT_EQ(ops.identity(*pid), std::nullopt);
}

TEST_F(ProcessTable, ASpawnThatCannotStartIsAnIoError) {
  auto ops = table();
  const std::string missing = dir_ / "missing";
  auto pid = ops.spawn(missing, {});
  ASSERT_FALSE(pid);
  // The error names the path and carries the system's error text for the failed start.
  EXPECT_EQ(pid.error(), launcher_core::protocol::CoreError(launcher_core::protocol::CoreError::Io{
                             "self-update probe spawn failed at " + missing + ": No such file or directory"}));
}

// A pid with no process is answered at once. A live process that was not spawned by these ops is
// waited for until the deadline on the manual clock.
TEST_F(ProcessTable, WaitExitGivesUpOnAnotherProcessAtOnceAndOnAnOwnChildAtTheDeadline) {
  auto ops = table();
  const auto start = clock_.now_steady();
  // No process exists at this pid, so the wait returns none without advancing the clock.
  EXPECT_EQ(ops.wait_exit(4'000'000'000u, seconds{5}), std::nullopt);
  EXPECT_EQ(clock_.now_steady(), start);  // no such process: not waited for

  // With no argument, sleep exits at once with a non-zero code, which gives a quickly ending own
  // child.
  auto pid = ops.spawn("/bin/sleep", {});  // no argument: it exits at once with an error
  ASSERT_TRUE(pid);
  // This sleeper is started by the test harness, not by ops, so it is never in the own-child
  // table.
  auto sleeper = tamctl_test::SpawnedChild::start({"sleep", "60"});
  EXPECT_EQ(ops.wait_exit(sleeper.pid(), seconds{5}), std::nullopt);
  // The manual clock advanced by at least the full 5 s limit while the wait went on.
  EXPECT_GE(clock_.now_steady() - start, seconds{5});
  // Giving up the wait sends no signal, so the sleeper is still running.
  EXPECT_TRUE(running(sleeper.pid()));
  std::optional<int> code;
  ASSERT_TRUE(
      tamctl_test::eventually([&] { return (code = ops.wait_exit(*pid, std::chrono::milliseconds{1})).has_value(); }));
  EXPECT_NE(*code, 0);
}

// Every way a stop can be asked for, against a live process that is not an
// own child: only the identity, the nonce, the route and the mode that
// allow it together ever signal it.
TEST_F(ProcessTable, TerminateSignalsOnlyTheProcessWhoseIdentityAndNonceAreProven) {
  using Mode = su::TerminationMode;
  using Route = su::StopRoute;
  // The cases show the order of the checks. A changed start time gives AlreadyGone even when the
  // nonce is missing, so identity is checked before the nonce. A missing, different or
  // 63-character nonce is refused. The own-child route against a process these ops did not spawn
  // finds nothing. Mode none answers AlreadyGone, and cooperative mode answers RefusedCooperative.
  const struct {
    const char* name;
    Mode mode;
    bool same_start;
    std::optional<std::string> expected_nonce;
    Route route;
    Outcome outcome;
  } cases[] = {
      {"reused pid", Mode::terminate, false, kNonce, Route::by_pid, Outcome::AlreadyGone},
      {"reused pid, own-child route", Mode::terminate, false, kNonce, Route::own_child, Outcome::AlreadyGone},
      {"no expected nonce", Mode::terminate, true, std::nullopt, Route::by_pid, Outcome::RefusedNonceMismatch},
      {"reused pid, no expected nonce", Mode::terminate, false, std::nullopt, Route::by_pid, Outcome::AlreadyGone},
      {"other nonce", Mode::terminate, true, std::string(64, 'b'), Route::by_pid, Outcome::RefusedNonceMismatch},
      {"shorter nonce", Mode::terminate, true, std::string(63, 'a'), Route::by_pid, Outcome::RefusedNonceMismatch},
      {"not an own child", Mode::terminate, true, kNonce, Route::own_child, Outcome::AlreadyGone},
      {"mode none", Mode::none, true, kNonce, Route::by_pid, Outcome::AlreadyGone},
      {"mode cooperative", Mode::cooperative, true, kNonce, Route::by_pid, Outcome::RefusedCooperative},
      {"mode cooperative, own-child route", Mode::cooperative, true, kNonce, Route::own_child,
       Outcome::RefusedCooperative},
  };
  auto target = tamctl_test::SpawnedChild::start({"sleep", "60"});
  const su::ProcessIdentity identity = identity_of(target.pid());
  for (const auto& c : cases) {
    // A fresh ops is built for each case, in that case's mode, so nothing carries over from the
    // previous one.
    auto ops = table(c.mode);
    su::ProcessIdentity expected = identity;
    // Moving the start time by one nanosecond makes the expected identity differ, as it would for
    // a pid that has been reused.
    if (!c.same_start) expected.process_start_time_nanos += 1;
    // The view points into c.expected_nonce, which lives in the cases array for the whole loop.
    const std::optional<std::string_view> expected_nonce =
        c.expected_nonce ? std::optional<std::string_view>(*c.expected_nonce) : std::nullopt;
    EXPECT_EQ(ops.terminate_bound({target.pid(), expected}, kNonce, expected_nonce, c.route), c.outcome) << c.name;
    // No refused or gone case may signal the target.
    EXPECT_TRUE(running(target.pid())) << c.name;
  }

  auto ops = table();
  // Identity, bound nonce, route and mode all agree here, so this is the one call in the test that
  // signals.
  EXPECT_EQ(ops.terminate_bound({target.pid(), identity}, kNonce, kNonce, Route::by_pid), Outcome::Signaled);
  EXPECT_TRUE(tamctl_test::eventually([&] { return !running(target.pid()); }));
  // 128 + SIGKILL shows that terminate mode ended the target with SIGKILL.
  EXPECT_EQ(target.wait(), 128 + SIGKILL);
}

// The boot identity is part of the identity check. A child that differs only in its boot identity
// is not killed.
TEST_F(ProcessTable, AnOwnChildIsKilledAndReapedOnlyWithItsIdentity) {
  auto ops = table();
  const std::string waits = dir_ / "waits";
  // exec makes the spawned pid sleep itself, rather than a shell that would outlive a killed
  // sleep.
  std::ofstream(waits) << "#!/bin/sh\nexec /bin/sleep 60\n";
  std::filesystem::permissions(waits, std::filesystem::perms::owner_all);
  auto child = ops.spawn(waits, {{"PATH", "/usr/bin:/bin"}});
  ASSERT_TRUE(child);
  const su::ProcessIdentity identity = identity_of(*child);
  su::ProcessIdentity other = identity;
  other.boot_identity = "boot-other";
  EXPECT_EQ(ops.terminate_bound({*child, other}, kNonce, kNonce, su::StopRoute::own_child), Outcome::AlreadyGone);
  EXPECT_TRUE(running(*child));
  // On the own-child route, a match kills the child and also reaps it.
  EXPECT_EQ(ops.terminate_bound({*child, identity}, kNonce, kNonce, su::StopRoute::own_child), Outcome::Signaled);
  // Killed and reaped: no such process any more, and no own child.
  EXPECT_FALSE(platform::read_proc_stat(*child).has_value());
  EXPECT_FALSE(ops.kill_registered(*child));

  // An own child that already ended is still reaped by a kill.
  auto ended = ops.spawn(entry_point(0), {{"PATH", "/usr/bin:/bin"}});
  ASSERT_TRUE(ended);
  ASSERT_TRUE(tamctl_test::eventually([&] { return !running(*ended); }));
  // An ended child stays registered until it is reaped, so kill_registered still finds it and
  // returns true. It then reaps the child, leaving no /proc entry.
  EXPECT_TRUE(ops.kill_registered(*ended));
  EXPECT_FALSE(platform::read_proc_stat(*ended).has_value());
}

// The cooperative-shutdown request goes only to the owner the discovery
// record names, when that owner is the bound process.
class CooperativeShutdown : public ProcessTable {
 protected:
  // The test writes a discovery record under the temporary root, naming `pid` as the owner and
  // `endpoint` as where it listens.
  void publish(std::uint32_t pid, const std::string& endpoint) {
    launcher_core::discovery::IpcInfo info;
    info.endpoint = endpoint;
    info.auth_token = std::string(64, 'c');
    info.pid = pid;
    info.flavor = "public";
    info.version = "1.0.0";
    info.epoch = "e-1";
    ASSERT_TRUE(launcher_core::discovery::publish_discovery(platform::posix_file_system(), root_.path(), info));
  }
  // The request binds the test process itself, under the given identity, with kNonce.
  su::CooperativeShutdownReply ask(su::OwnerProcessOps& ops, const su::ProcessIdentity& identity) {
    return ops.cooperative_shutdown(sr::SelfUpdateLayout::of_root(root_.path()), {self_, identity}, kNonce);
  }

  tamctl_test::TempDir root_;
  // self_ is declared before identity_, so it is initialized first and identity_of receives a
  // valid pid.
  std::uint32_t self_ = platform::ProcessProbe::self_pid();
  su::ProcessIdentity identity_ = identity_of(self_);
};

// A reply counts as accepted only if it is a JSON object carrying protocol cooperative_shutdown_v1
// and status "accepted"; an extra pid field does not matter. A missing or other protocol, an error
// envelope, an array or bare text are all refused.
TEST_F(CooperativeShutdown, OnlyAnAcceptedReplyOfTheProtocolIsAcceptance) {
  using Reply = su::CooperativeShutdownReply;
  const struct {
    const char* answer;
    Reply reply;
  } cases[] = {
      {R"({"protocol":"cooperative_shutdown_v1","status":"accepted","pid":1})", Reply::accepted},
      {R"({"protocol":"cooperative_shutdown_v1","status":"refused"})", Reply::refused},
      {R"({"status":"accepted"})", Reply::refused},
      {R"({"protocol":"cooperative_shutdown_v2","status":"accepted"})", Reply::refused},
      {R"({"success":false,"error":{"error":"InvalidArgument","details":{"command":"handshake","message":"x"}}})",
       Reply::refused},
      {R"(["cooperative_shutdown_v1","accepted"])", Reply::refused},
      {"accepted", Reply::refused},
  };
  for (const auto& c : cases) {
    // Each case gets its own server, which answers with this case's reply and records the lines it
    // receives.
    selfupdate_test::LineServer owner(c.answer);
    // The record is republished for each case so that it names the new server's endpoint.
    publish(self_, owner.endpoint());
    auto ops = table(su::TerminationMode::cooperative);
    EXPECT_EQ(ask(ops, identity_), c.reply) << c.answer;
    // Whatever the reply, exactly one request line is sent. It carries the protocol, the pid, the
    // boot identity and the nonce.
    EXPECT_EQ(owner.lines(),
              std::vector<std::string>{
                  fmt::format(R"({{"protocol":"cooperative_shutdown_v1","pid":{},"boot_identity":"{}","nonce":"{}"}})",
                              self_, identity_.boot_identity, kNonce)})
        << c.answer;
  }
}

TEST_F(CooperativeShutdown, NoRequestIsSentUnlessTheModeTheIdentityAndTheRecordAllowIt) {
  selfupdate_test::LineServer owner(R"({"protocol":"cooperative_shutdown_v1","status":"accepted"})");
  su::ProcessIdentity other = identity_;
  // A start time one nanosecond earlier makes the identity differ from that of the running
  // process.
  other.process_start_time_nanos -= 1;
  const struct {
    const char* name;
    su::TerminationMode mode;
    su::ProcessIdentity identity;
    std::uint32_t record_pid;
  } cases[] = {
      {"terminate mode", su::TerminationMode::terminate, identity_, self_},
      {"mode none", su::TerminationMode::none, identity_, self_},
      {"another start time", su::TerminationMode::cooperative, other, self_},
      {"the record names another owner", su::TerminationMode::cooperative, identity_, self_ + 1},
  };
  for (const auto& c : cases) {
    // With record_pid set to self_ + 1, the record names an owner other than the bound process.
    publish(c.record_pid, owner.endpoint());
    auto ops = table(c.mode);
    EXPECT_EQ(ask(ops, c.identity), su::CooperativeShutdownReply::refused) << c.name;
  }
  // None of the refusals in the table reached the server.
  EXPECT_EQ(owner.lines(), std::vector<std::string>{});

  // No record, or nobody listening: refused as well.
  auto ops = table(su::TerminationMode::cooperative);
  // With the record file removed, there is no owner to ask.
  std::filesystem::remove(root_ / "owner-ipc.json");
  EXPECT_EQ(ask(ops, identity_), su::CooperativeShutdownReply::refused);
  // The record points to port 1 on loopback, where nothing listens, so the request cannot be
  // delivered.
  publish(self_, "tcp://127.0.0.1:1");
  EXPECT_EQ(ask(ops, identity_), su::CooperativeShutdownReply::refused);
}

TEST(OutcomeName, EachOutcomePrintsItsName) {
  EXPECT_EQ(su::outcome_name(Outcome::Signaled), "Signaled");
  EXPECT_EQ(su::outcome_name(Outcome::AlreadyGone), "AlreadyGone");
  EXPECT_EQ(su::outcome_name(Outcome::RefusedNonceMismatch), "RefusedNonceMismatch");
  EXPECT_EQ(su::outcome_name(Outcome::RefusedCooperative), "RefusedCooperative");
}

}  // namespace
