// Commit gates: publication by hard link (first publisher wins, also
// between threads and between processes), claimants judged gone only on
// positive evidence, the bounded replace lock, and the arbitration's cases.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/fault_file_system.hpp"
#include "selfupdate_records/fake_process_table.hpp"
#include "selfupdate_records/gate_arbitration.hpp"
#include "selfupdate_records/record_store.hpp"
#include "selfupdate_records/store_test_support.hpp"
#include "support/real_services.hpp"
#include "support/record_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace selfupdate_test;
using namespace launcher_core::launcher_generations;
using namespace launcher_core::selfupdate_records;
using records_test::kDigestA;
using records_test::kNonce;
using selfupdate_test::FakeProcessTable;
using selfupdate_test::FixedBoot;
using selfupdate_test::start_nanos;
using tamctl_test::read_text;
using tamctl_test::TempDir;

// Flattens a result into one comparable string: an Io error becomes "Io: " plus its text, any
// other error its display(), and a value "won" or "not won", so each expectation pins the whole
// message.
std::string outcome(const SelfUpdateResult<bool>& result) {
  if (!result) {
    if (const auto* io = result.error().get_if<CoreError::Io>()) return "Io: " + io->text;
    return result.error().display();
  }
  return *result ? "won" : "not won";
}

// commit_gate_new leaves the claimant unset: the arbitration cases read such a gate's claimant pid
// back as "0", and the "no claimant" case below is built from this gate.
CommitGate terminate_claim(const std::string& nonce = kNonce) {
  return commit_gate_new("terminate", "op-7", 4242, kChild, nonce);
}

// A gate whose claimant is `pid` started `ticks` after the fixed boot.
CommitGate claimed_by(std::uint64_t pid, platform::Nanos128 start, std::string boot = "boot-1b2c3d4e") {
  // Copies terminate_claim so only the three claimant fields differ. `start` is already in
  // nanoseconds, as start_nanos returns. The default boot string equals what stamping records on
  // FixedBoot.
  CommitGate gate = terminate_claim();
  gate.claimant_pid = pid;
  gate.claimant_start_nanos = start;
  gate.claimant_boot_identity = std::move(boot);
  return gate;
}

// The table holds 500 running since tick 4000, 501 a zombie, 502 with an unreadable stat, and no
// 503. Only a changed start, another boot, a zombie or a missing pid count as stale. Unknowns such
// as pid 0, an out-of-range pid, a blank boot or an unreadable state are not stale, and neither is
// pid 1.
TEST(GateClaimant, StaleOnlyOnPositiveEvidence) {
  FakeProcessTable table;
  table.add(500, 'S', 4000);
  table.add(501, 'Z', 4000);
  table.add_unreadable(502);
  FixedBoot boot;
  const platform::ProcessProbe probe(boot, table.path());
  // The exact start the probe derives for pid 500, so `at + 1` differs by one nanosecond.
  const auto at = start_nanos(4000);
  const struct {
    const char* name;
    CommitGate gate;
    bool stale;
  } cases[] = {
      {"no claimant", terminate_claim(), false},
      {"claimant pid 0", claimed_by(0, at), false},
      {"claimant pid beyond 32 bits", claimed_by(4294967296u + 500, at), false},
      {"no claimant boot identity", claimed_by(503, at, ""), false},
      {"running as recorded", claimed_by(500, at), false},
      {"pid now another process", claimed_by(500, at + 1), true},
      {"same start on another boot", claimed_by(500, at, "boot-earlier"), true},
      {"ended, not yet reaped", claimed_by(501, at), true},
      {"no such pid", claimed_by(503, at), true},
      {"state unreadable", claimed_by(502, at), false},
      {"pid 1 is not stale by rule", claimed_by(1, at), false},
  };
  // SCOPED_TRACE tags any failure with the case's name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(commit_gate_claimant_is_stale(c.gate, probe), c.stale);
  }

  // A probe that cannot read its boot cannot tell boots apart, and one that
  // does not see itself cannot tell a missing pid from a missing table.
  FixedBoot no_boot;
  // boot_id() now returns nullopt for this source.
  no_boot.id.reset();
  const platform::ProcessProbe blind_boot(no_boot, table.path());
  // A recorded boot that differs from an unknown current boot is no evidence. A start that differs
  // on the same pid, checked next, still is.
  EXPECT_FALSE(commit_gate_claimant_is_stale(claimed_by(500, at, "boot-earlier"), blind_boot));
  EXPECT_TRUE(commit_gate_claimant_is_stale(claimed_by(500, at + 1), blind_boot));
  // From here the shared table no longer lists this process, so `probe` sees the change too. A
  // missing 503 then proves nothing, because a table without its own reader may not be a real
  // table.
  table.forget_self();
  EXPECT_FALSE(commit_gate_claimant_is_stale(claimed_by(503, at), probe));
}

// Stamping copies this process's pid, its start (tick 100, as the fake table lists it) and "boot-"
// plus the boot id into the gate. When the probe cannot find itself, stamping returns the gate
// unchanged, whether it was blank or already stamped.
TEST(GateClaimant, StampedWithThisProcessOrLeftAsItWas) {
  FakeProcessTable table;
  FixedBoot boot;
  const platform::ProcessProbe probe(boot, table.path());
  const CommitGate stamped = commit_gate_stamp_claimant(terminate_claim(), probe);
  EXPECT_EQ(stamped.claimant_pid, platform::ProcessProbe::self_pid());
  EXPECT_EQ(stamped.claimant_start_nanos, start_nanos(100));
  EXPECT_EQ(stamped.claimant_boot_identity, "boot-1b2c3d4e");
  EXPECT_FALSE(commit_gate_claimant_is_stale(stamped, probe));

  table.forget_self();
  EXPECT_EQ(commit_gate_stamp_claimant(terminate_claim(), probe), terminate_claim());
  EXPECT_EQ(commit_gate_stamp_claimant(stamped, probe), stamped);
}

// Each test gets a fresh temporary folder. The gate name is the one commit_gate_path gives for
// op-7's handoff gate.
class GatePublication : public ::testing::Test {
 protected:
  TempDir root_;
  std::string gate_path_ = root_ / "self-update-gate.op-7.handoff.json";
};

TEST_F(GatePublication, TheFirstPublisherWinsAndAnIdenticalSecondDoesNot) {
  const CommitGate gate = claimed_by(77, 5);
  // No faults are set on this FaultFileSystem: it forwards each call to posix() and logs it.
  platform::FaultFileSystem logged(posix());
  EXPECT_EQ(outcome(commit_gate_publish(logged, gate_path_, gate)), "won");
  EXPECT_EQ(read_text(gate_path_), commit_gate_write_json(gate));
  EXPECT_EQ(fs::hard_link_count(gate_path_), 1u);
  EXPECT_EQ(fs::status(gate_path_).permissions(), fs::perms(0600));
  const auto ops = logged.operations();
  // Temporary names start with the gate path, ".tmp.", the pid and "-". The rest of the name is
  // left open by the prefix checks.
  const std::string temp = fmt::format("{}.tmp.{}-", gate_path_, ::getpid());
  // Only four positions are pinned: 1 creates the temp file, 5 hard-links it to the gate name, 6
  // unlinks it and 7 syncs the folder. That is why the link count is 1 afterwards.
  ASSERT_GE(ops.size(), 8u);
  EXPECT_TRUE(ops[1].starts_with("create " + temp)) << ops[1];
  EXPECT_TRUE(ops[5].starts_with("link " + temp)) << ops[5];
  EXPECT_TRUE(ops[6].starts_with("remove " + temp)) << ops[6];
  EXPECT_EQ(ops[7], "fsync dir " + root_.path());

  // An identical gate loses just as a different claimant does: the name is already taken. The
  // first content stays, and nothing else is left in the folder.
  EXPECT_EQ(outcome(commit_gate_publish(posix(), gate_path_, gate)), "not won");
  EXPECT_EQ(outcome(commit_gate_publish(posix(), gate_path_, claimed_by(78, 5))), "not won");
  EXPECT_EQ(read_text(gate_path_), commit_gate_write_json(gate));
  EXPECT_EQ(entries(root_.path()), std::vector<std::string>{"self-update-gate.op-7.handoff.json"});
}

// Paths with no final file name fail before any file operation, for both publishing and replacing.
TEST_F(GatePublication, FailuresNameTheirStepAndLeaveNoTemporaryFile) {
  EXPECT_EQ(outcome(commit_gate_publish(posix(), root_.path() + "/", terminate_claim())),
            "Io: commit gate path has no file name: " + root_.path() + "/");
  EXPECT_EQ(outcome(commit_gate_replace_stale(posix(), root_.path() + "/..", terminate_claim())),
            "Io: commit gate path has no file name: " + root_.path() + "/..");
  const struct {
    const char* op;
    int code;
    std::string expected;  // up to the temporary file's number
  } cases[] = {
      {"create ", EACCES, "Io: commit gate temp create failed at " + gate_path_ + ".tmp."},
      {"write ", ENOSPC, "Io: commit gate temp write failed at " + gate_path_ + ".tmp."},
      {"fsync ", EIO, "Io: commit gate temp sync failed at " + gate_path_ + ".tmp."},
      {"link ", EPERM, "Io: commit gate publish failed at " + gate_path_ + ": Operation not permitted"},
      {"fsync dir ", EIO, "Io: commit gate publish failed at " + gate_path_ + ": Input/output error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    // The folder-sync round leaves a gate behind, so each round starts without one. Otherwise the
    // next link would find the name taken.
    fs::remove(gate_path_);
    platform::FaultFileSystem faulty(posix());
    faulty.fail_always(c.op, c.code);
    const std::string got = outcome(commit_gate_publish(faulty, gate_path_, terminate_claim()));
    EXPECT_TRUE(got.starts_with(c.expected)) << got;
    // After every failed step, no name containing ".tmp." remains in the folder.
    for (const auto& name : entries(root_.path())) EXPECT_EQ(name.find(".tmp."), std::string::npos) << name;
  }
  // A failed folder sync after the link leaves the gate standing: it is
  // this claim's, though not reported won.
  EXPECT_EQ(read_text(gate_path_), commit_gate_write_json(terminate_claim()));
}

// Replacing wins over whatever stands at the path, even text that is not a gate. It also wins when
// nothing is there. A non-empty directory at the path fails at the remove step.
TEST_F(GatePublication, ReplacingRemovesWhatIsThereOrFindsItGone) {
  put_text(gate_path_, "{\"old\":true}");
  EXPECT_EQ(outcome(commit_gate_replace_stale(posix(), gate_path_, claimed_by(77, 5))), "won");
  EXPECT_EQ(read_text(gate_path_), commit_gate_write_json(claimed_by(77, 5)));
  fs::remove(gate_path_);
  EXPECT_EQ(outcome(commit_gate_replace_stale(posix(), gate_path_, claimed_by(78, 5))), "won");
  fs::remove(gate_path_);
  // A directory with an entry inside cannot be removed as a gate file, which makes the remove step
  // fail.
  fs::create_directories(gate_path_ + "/inside");
  EXPECT_EQ(outcome(commit_gate_replace_stale(posix(), gate_path_, claimed_by(79, 5))),
            "Io: stale commit gate remove failed at " + gate_path_ + ": Is a directory");
}

// Many threads publish one gate at once, each through its own descriptors:
// exactly one wins each round and no temporary file survives any.
TEST_F(GatePublication, OfManyRacingThreadsExactlyOneWins) {
  constexpr int kThreads = 8;
  // Forty rounds give the threads many chances to interleave.
  for (int round = 0; round < 40; ++round) {
    fs::remove(gate_path_);
    std::atomic<int> won{0}, lost{0}, failed{0};
    // The barrier releases all eight threads together, so their publishes overlap.
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        // All threads share one pid, so the pid part of the temp name is the same for each.
        // Expecting no failures requires temp names to differ within one process.
        auto result = commit_gate_publish(posix(), gate_path_, claimed_by(1000 + t, 5));
        (!result ? failed : *result ? won : lost)++;
      });
    }
    for (auto& thread : threads) thread.join();
    // ASSERT ends the test at the first bad round and reports which round it was.
    ASSERT_EQ(won.load(), 1) << "round " << round;
    ASSERT_EQ(lost.load(), kThreads - 1);
    ASSERT_EQ(failed.load(), 0);
    ASSERT_EQ(entries(root_.path()), std::vector<std::string>{"self-update-gate.op-7.handoff.json"});
  }
}

// A clock for the lock's wait: time moves only through its sleeps, and a
// test can act on the n-th sleep (release a holder, say).
class SteppedClock final : public platform::Clock {
 public:
  // Both readings come from the ManualClock, which moves only when sleep_for advances it.
  std::chrono::system_clock::time_point now_system() const override { return inner_.now_system(); }
  std::chrono::steady_clock::time_point now_steady() const override { return inner_.now_steady(); }
  // The count rises before the time advances, and the hook runs after. A hook acting on sleep n
  // sees the clock already moved by n sleeps.
  void sleep_for(std::chrono::nanoseconds duration) override {
    ++sleeps;
    inner_.sleep_for(duration);
    if (on_sleep) on_sleep(sleeps);
  }
  // Public so a test can reset it between calls and read it afterwards.
  int sleeps = 0;
  // Empty by default, in which case sleeps only advance time.
  std::function<void(int)> on_sleep;

 private:
  platform::ManualClock inner_;
};

// root_ is a subfolder created in SetUp, so each case can wipe it and make it again. io_ joins
// posix files, the stepped clock and a probe over the fake table.
class Arbitration : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directory(root_); }

  // A journal of op-7 in `state`, bound to the claim's child with `nonce`
  // (or to no child).
  void journal(const std::string& state, const std::optional<std::string>& nonce, bool binds = true) {
    // When `binds` is set, the journal names the same child pid and identity as terminate_claim.
    // The JSON is written directly with put_text, not through journal_write.
    SelfUpdateJournal j = records_test::minimal_self_update_journal();
    j.state = state;
    if (binds) {
      j.child_pid = 4242;
      j.child_process_identity = kChild;
    }
    j.nonce = nonce;
    put_text(root_ + "/self-update-journal.json", self_update_journal_write_json(j));
  }
  void gate(const std::string& text) { put_text(gate_path_, text); }
  SelfUpdateResult<bool> arbitrate(const CommitGate& claim, GateLockWait wait = {}) {
    return commit_gate_arbitrate(io_, layout_, "op-7", GateKind::handoff, claim, wait);
  }
  // Dereferences the parsed gate without checking it, so this is called only when a gate exists
  // and parses.
  std::string claimant_now() { return std::to_string(commit_gate_read_json(read_text(gate_path_))->claimant_pid); }

  TempDir tmp_;
  std::string root_ = tmp_ / "root";
  SelfUpdateLayout layout_ = SelfUpdateLayout::of_root(root_);
  std::string gate_path_ = root_ + "/self-update-gate.op-7.handoff.json";
  FakeProcessTable table_;
  FixedBoot boot_;
  // Declared after table_ and boot_ because it refers to them. io_ likewise comes after probe_ and
  // clock_; reordering these members would hand out references to unbuilt objects.
  platform::ProcessProbe probe_{boot_, table_.path()};
  SteppedClock clock_;
  platform::Services io_ = tamctl_test::real_services_with({.files = &posix(), .clock = &clock_, .processes = &probe_});
};

TEST_F(Arbitration, TheCasesOfAClaim) {
  // A won gate is stamped with this process, which the fake table lists as running.
  const std::string self = std::to_string(platform::ProcessProbe::self_pid());
  // Another nonce of the same length, so cases differ only by value.
  const std::string other_nonce = std::string(64, 'e');
  const auto at = start_nanos(4000);
  table_.add(500, 'S', 4000);
  // `alive` names running pid 500 at its recorded start. `gone` names 503, which is absent and so
  // stale. `older` is the op-7 gate for the same child under another nonce, with no claimant.
  const std::string alive = commit_gate_write_json(claimed_by(500, at));
  const std::string gone = commit_gate_write_json(claimed_by(503, at));
  const std::string older = commit_gate_write_json(commit_gate_new("terminate", "op-7", 4242, kChild, other_nonce));
  const struct {
    const char* name;
    std::function<void()> setup;
    std::string expected;
    std::string claimant;  // the gate's claimant afterwards, "" when there is no gate
  } cases[] = {
      {"no gate, current claim", [&] { journal("probing", kNonce); }, "won", self},
      {"no gate, another nonce in the journal", [&] { journal("probing", other_nonce); }, "not won", ""},
      {"no gate, no nonce in the journal", [&] { journal("staged", std::nullopt, false); }, "not won", ""},
      {"no gate, no journal", [] {}, "not won", ""},
      {"a malformed gate, current claim",
       [&] {
         journal("probing", kNonce);
         gate("{\"winner\":");
       },
       "won", self},
      {"a gate of another operation, current claim",
       [&] {
         journal("probing", kNonce);
         CommitGate g = claimed_by(500, at);
         g.operation_id = "op-6";
         gate(commit_gate_write_json(g));
       },
       "won", self},
      {"a gate of an older binding, current claim",
       [&] {
         journal("probing", kNonce);
         gate(older);
       },
       "won", self},
      {"a gate of an older binding, claim not current",
       [&] {
         journal("probing", other_nonce);
         gate(older);
       },
       "not won", "0"},
      {"the binding's gate, claimant running",
       [&] {
         journal("probing", kNonce);
         gate(alive);
       },
       "not won", "500"},
      {"the binding's gate, claimant gone, journal binds the child",
       [&] {
         journal("handoff_pending", kNonce);
         gate(gone);
       },
       "won", self},
      {"the binding's gate, claimant gone, journal binds no child",
       [&] {
         journal("staged", kNonce, false);
         gate(gone);
       },
       "not won", "503"},
      {"the binding's gate, no claimant named",
       [&] {
         journal("probing", kNonce);
         std::string unnamed = older;
         // Swaps the other nonce for kNonce inside older's JSON, giving this binding's gate with
         // claimant pid 0. That pid is unknown, not gone, so the gate stays.
         gate(unnamed.replace(unnamed.find(other_nonce), 64, kNonce));
       },
       "not won", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty root.
    fs::remove_all(root_);
    fs::create_directory(root_);
    c.setup();
    EXPECT_EQ(outcome(arbitrate(terminate_claim())), c.expected);
    EXPECT_EQ(fs::exists(gate_path_) ? claimant_now() : "", c.claimant);
    // Only the gate, its lock and the journal: nothing temporary.
    for (const auto& name : entries(root_)) {
      // starts_with admits both the gate and its ".lock" file.
      EXPECT_TRUE(name == "self-update-journal.json" || name.starts_with("self-update-gate.op-7.handoff.json")) << name;
      EXPECT_EQ(name.find(".tmp."), std::string::npos) << name;
    }
  }
  // Once won, a second claimant of the same kind (this very process
  // included, which runs as recorded) is not won.
  fs::remove(gate_path_);
  journal("probing", kNonce);
  // The first arbitration stamps this process. The second finds that claimant running as recorded,
  // so it loses.
  EXPECT_EQ(outcome(arbitrate(terminate_claim())), "won");
  EXPECT_EQ(outcome(arbitrate(terminate_claim())), "not won");
}

// A claim missing a child pid is refused before any write, so not even the lock file appears. A
// gate that cannot be re-read and a malformed journal are returned as errors, and neither writes a
// gate.
TEST_F(Arbitration, RefusalsComeBeforeAnyWriteAndReadErrorsAreReturned) {
  journal("probing", kNonce);
  CommitGate partial = terminate_claim();
  partial.child_pid = 0;
  EXPECT_EQ(arbitrate(partial).error().display(),
            CoreError(launcher_core::protocol::self_update_refusal("commit gate carries an incomplete bound triple"))
                .display());
  EXPECT_EQ(entries(root_), std::vector<std::string>{"self-update-journal.json"});

  fs::create_directories(gate_path_ + "/inside");
  EXPECT_EQ(outcome(arbitrate(terminate_claim())),
            "Io: commit gate re-read failed at " + gate_path_ + ": Is a directory");
  fs::remove_all(gate_path_);

  put_text(root_ + "/self-update-journal.json", "{");
  EXPECT_EQ(arbitrate(terminate_claim()).error().display(),
            CoreError(launcher_core::protocol::self_update_refusal(
                          "self-update journal is malformed; preserved for inspection"))
                .display());
  EXPECT_FALSE(fs::exists(gate_path_));
}

// The lock is held through a separate directory handle. With a 2 s window and 100 ms steps, the
// wait sleeps 2000 / 100 = 20 times. The stepped clock then shows exactly 2 s elapsed, and no gate
// is written.
TEST_F(Arbitration, TheReplaceLockWaitsOnlyAsLongAsItsWindow) {
  journal("probing", kNonce);
  auto held = posix().open_directory(root_);
  ASSERT_TRUE(held);
  auto holder = (*held)->lock_file("self-update-gate.op-7.handoff.json.lock", platform::LockMode::exclusive,
                                   platform::LockWait::no_wait);
  ASSERT_TRUE(holder);
  // Elapsed time on this clock comes only from the arbitration's sleeps.
  const auto started = clock_.now_steady();
  EXPECT_EQ(outcome(arbitrate(terminate_claim(), {std::chrono::seconds{2}, std::chrono::milliseconds{100}})),
            "Io: gate replace lock acquire failed at " + gate_path_ + ".lock: timed out");
  EXPECT_EQ(clock_.now_steady() - started, std::chrono::seconds{2});
  EXPECT_EQ(clock_.sleeps, 20);
  EXPECT_FALSE(fs::exists(gate_path_));

  // Released by its holder while the claim waits: the claim goes on.
  clock_.sleeps = 0;
  // The holder releases during the third sleep, so the next attempt takes the lock and the claim
  // wins after 3 sleeps.
  clock_.on_sleep = [&](int n) {
    if (n == 3) (void)(*holder)->release();
  };
  EXPECT_EQ(outcome(arbitrate(terminate_claim(), {std::chrono::seconds{2}, std::chrono::milliseconds{100}})), "won");
  EXPECT_EQ(clock_.sleeps, 3);
}

TEST_F(Arbitration, ALockFileWithASecondNameIsRefused) {
  journal("probing", kNonce);
  // Hard-linking a file from outside root gives the lock file a link count of 2, which is refused
  // at open.
  put_text(tmp_ / "elsewhere", "");
  fs::create_hard_link(tmp_ / "elsewhere", gate_path_ + ".lock");
  EXPECT_EQ(outcome(arbitrate(terminate_claim())),
            "Io: gate replace lock open failed at " + gate_path_ + ".lock: has more than one name (a hard link)");
}

// The journal helpers answer with values, not errors, even when the journal is missing.
TEST_F(Arbitration, JournalChecksAroundTheGates) {
  const BoundChild child{4242, kChild, kNonce};
  journal("activation_complete", kNonce);
  // The nonce is reported only for the journal's own operation. A journal without a nonce gives
  // nullopt.
  EXPECT_EQ(*journal_nonce_for_operation(io_, layout_, "op-7"), kNonce);
  EXPECT_EQ(*journal_nonce_for_operation(io_, layout_, "op-8"), std::nullopt);
  EXPECT_TRUE(*journal_binds_claimant(io_, layout_, "op-7", terminate_claim()));
  EXPECT_FALSE(*journal_binds_claimant(io_, layout_, "op-7", terminate_claim(std::string(64, 'e'))));
  EXPECT_FALSE(*journal_binds_claimant(io_, layout_, "op-8", terminate_claim()));
  // An activation_complete journal that binds this exact child counts as unfinalized. Another
  // child pid, the stabilizing state or a journal without a child does not.
  EXPECT_TRUE(*journal_still_unfinalized(io_, layout_, "op-7", child));
  EXPECT_FALSE(*journal_still_unfinalized(io_, layout_, "op-7", BoundChild{4243, kChild, kNonce}));
  journal("stabilizing", kNonce);
  EXPECT_FALSE(*journal_still_unfinalized(io_, layout_, "op-7", child));
  journal("activation_complete", std::nullopt, false);
  EXPECT_FALSE(*journal_still_unfinalized(io_, layout_, "op-7", child));
  EXPECT_EQ(*journal_nonce_for_operation(io_, layout_, "op-7"), std::nullopt);
  fs::remove(root_ + "/self-update-journal.json");
  EXPECT_FALSE(*journal_binds_claimant(io_, layout_, "op-7", terminate_claim()));
  EXPECT_FALSE(*journal_still_unfinalized(io_, layout_, "op-7", child));
}

// Two processes claim the same gate at the same moment, each with its own
// descriptors, lock and identity: exactly one wins, the gate names it, and
// no temporary file is left. Both stay alive until both have answered, so
// neither can find the other's claim stale.
TEST(GateRace, OfTwoProcessesExactlyOneWins) {
  TempDir tmp;
  const std::string root = tmp / "root";
  fs::create_directory(root);
  const SelfUpdateLayout layout = SelfUpdateLayout::of_root(root);
  SelfUpdateJournal j = records_test::full_self_update_journal();
  j.operation_id = "op-7";
  j.nonce = kNonce;
  ASSERT_TRUE(journal_write(posix(), layout, j));
  // The claim is bound to the child recorded in the full journal, so the journal binds it.
  const CommitGate claim = commit_gate_new("terminate", "op-7", *j.child_pid, *j.child_process_identity, kNonce);

  for (int round = 0; round < 10; ++round) {
    fs::remove(commit_gate_path(layout, "op-7", GateKind::handoff));
    int go[2], answers[2], release[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(answers), 0);
    ASSERT_EQ(::pipe(release), 0);
    pid_t children[2];
    for (pid_t& child : children) {
      // Each child arbitrates with real services, so its claimant is its own real pid and start.
      // It exits with _exit, skipping the test framework's teardown in the forked copy.
      child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        // Only the parent writes "go" and "release": with their write ends
        // closed here, the parent's close is an end of file the child sees.
        ::close(go[1]);
        ::close(answers[0]);
        ::close(release[1]);
        char byte;
        (void)!::read(go[0], &byte, 1);
        platform::Services io = tamctl_test::real_services();
        auto won = commit_gate_arbitrate(io, layout, "op-7", GateKind::handoff, claim);
        // One byte per outcome: 'e' for an error, 'w' for won, 'l' for lost.
        const char answer = !won ? 'e' : *won ? 'w' : 'l';
        (void)!::write(answers[1], &answer, 1);
        (void)!::read(release[0], &byte, 1);
        ::_exit(0);
      }
    }
    ::close(go[0]);
    ::close(answers[1]);
    ::close(release[0]);
    (void)!::write(go[1], "gg", 2);
    std::string got;
    char answer;
    while (got.size() < 2 && ::read(answers[0], &answer, 1) == 1) got += answer;
    // Sorting makes the arrival order irrelevant, so one win and one loss always reads "lw".
    std::sort(got.begin(), got.end());
    // The gate is read while both children still wait on "release", so neither has exited.
    const std::string gate_text = read_text(commit_gate_path(layout, "op-7", GateKind::handoff));
    ::close(release[1]);
    // Closing release's write end gives both children end of file; waitpid then reaps them.
    for (pid_t child : children) ::waitpid(child, nullptr, 0);
    ::close(go[1]);
    ::close(answers[0]);
    ASSERT_EQ(got, "lw") << "round " << round;
    auto gate = commit_gate_read_json(gate_text);
    ASSERT_TRUE(gate);
    // The winner's stamp names one of the two forked children.
    EXPECT_TRUE(gate->claimant_pid == static_cast<std::uint64_t>(children[0]) ||
                gate->claimant_pid == static_cast<std::uint64_t>(children[1]));
    // Only the gate, its lock and the journal remain: the lock file persists, and no temp file
    // does.
    ASSERT_EQ(entries(root),
              (std::vector<std::string>{"self-update-gate.op-7.handoff.json", "self-update-gate.op-7.handoff.json.lock",
                                        "self-update-journal.json"}));
  }
}

}  // namespace
