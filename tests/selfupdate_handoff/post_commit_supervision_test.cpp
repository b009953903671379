// The supervision of a committed journal over a data root with real
// generations and a made-up process table: the bound winner lost, changed,
// uninspectable, inside its window or past it; the committed generation
// restarted when no winner is bound; and the restarted winner watched until
// it finalizes and serves (against a scripted owner), until it ends, or
// until the arbitration decides.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <iterator>
#include <map>

#include "discovery/discovery_record.hpp"
#include "owner_client/owner_on_thread.hpp"
#include "platform/process_identity.hpp"
#include "platform/testing/fault_file_system.hpp"
#include "protocol/core_error.hpp"
#include "selfupdate_handoff/recovery_test_support.hpp"
#include "selfupdate_handoff/restarted_winner_watch.hpp"
#include "selfupdate_handoff/self_update_recovery.hpp"
#include "selfupdate_records/commit_gate_store.hpp"

namespace {

using namespace recovery_test;
using records_test::kNonce;
using std::chrono::milliseconds;
using std::chrono::seconds;

const su::ProcessIdentity kRestarted{1700000400000000000u, "boot-5f1c"};

// The nonce the fixed random source draws first: two UUIDs of its bytes.
std::string first_restart_nonce() {
  platform::FixedRandom random;
  return random.two_uuids_hex();
}

class PostCommit : public ::testing::Test {
 protected:
  std::expected<su::RecoveryOutcome, launcher_core::protocol::CoreError> recover() {
    return su::self_update_recover(run_->context(), run_->parts(), run_->lock, su::LockRelease::keep);
  }
  // A fresh run whose clock reads `unix_start`, with `journal` written and
  // the pointer's active generation `active`.
  void start(const sr::SelfUpdateJournal& journal, std::uint64_t unix_start, const sr::GenerationSlot& active) {
    for (const auto& name : r_.names()) {
      if (name != "installs") fs::remove_all(r_.root + "/" + name);
    }
    run_.emplace(r_, unix_start);
    r_.write_journal(journal);
    r_.write_pointer(active, r_.source_slot());
  }
  // The committed journal the winner finalized: no child bound.
  [[nodiscard]] sr::SelfUpdateJournal finalized() const { return r_.journal("activation_complete"); }
  [[nodiscard]] std::string journal_text() const { return r_.text(std::string(sr::kJournalFile)); }
  // Each restarted winner lives through `looks` looks of the watch, then
  // finalizes its commit (when `finalizes`) and ends with `exit_code`;
  // `also` runs at every look after that.
  void winners_end(int looks, bool finalizes, int exit_code, std::function<void()> also = {}) {
    run_->processes.spawned_identity = kRestarted;
    run_->clock.on_sleep = [this, looks, finalizes, exit_code, also, seen = std::map<std::uint32_t, int>{}]() mutable {
      auto& processes = run_->processes;
      const std::uint32_t pid = processes.next_pid - 1;
      if (processes.identities.contains(pid) && ++seen[pid] == looks) {
        if (finalizes) r_.write_journal(finalized());
        processes.identities.erase(pid);
        processes.exit_codes[pid] = exit_code;
      }
      if (also) also();
    };
  }
  // The spawns the process table was asked for, and nothing else.
  [[nodiscard]] static std::vector<std::string> spawns(std::size_t count) {
    return std::vector<std::string>(count, "spawn tamctl.AppImage");
  }
  [[nodiscard]] static std::size_t open_descriptors() {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
  }

  RecoveryRoot r_;
  std::optional<RecoveryRun> run_;
};

TEST_F(PostCommit, ABoundWinnerIsKeptGivenItsWindowOrEndedByTheFinalizeGate) {
  su::ProcessIdentity reused = selfupdate_test::kChild;
  reused.process_start_time_nanos += 1;
  enum class Winner { gone, reused, unreadable, alive };
  const struct {
    const char* what;
    Winner winner;
    std::uint64_t seconds_after;  // since the commit
    bool proven;
    bool gate_held;  // the "finalize" gate already another live process's
    std::string outcome;
    std::string reason;  // the rollback's, when there is one
    std::vector<std::string> calls;
  } cases[] = {
      {"the winner gone",
       Winner::gone,
       10,
       false,
       false,
       "ServeSource 1.0.0",
       "committed winner lost; crash-loop recovery",
       {}},
      {"another process at its pid",
       Winner::reused,
       10,
       false,
       false,
       "ServeSource 1.0.0",
       "bound winner identity changed; crash-loop recovery",
       {}},
      {"running, its identity unreadable",
       Winner::unreadable,
       90,
       false,
       false,
       "Stranded bound winner uninspectable; no signal sent",
       "",
       {}},
      {"unproven inside the window",
       Winner::alive,
       30,
       false,
       false,
       "WindowOpen post-commit supervision window still open",
       "",
       {}},
      {"proven inside the window",
       Winner::alive,
       59,
       true,
       false,
       "WindowOpen committed winner proven live; finalization inside the post-commit supervision window",
       "",
       {}},
      {"unproven after the window",
       Winner::alive,
       60,
       false,
       false,
       "ServeSource 1.0.0",
       "post-commit supervision expired; unproven winner left unsignaled",
       {}},
      {"proven after the window",
       Winner::alive,
       61,
       true,
       false,
       "ServeSource 1.0.0",
       "post-commit supervision expired; proof-authorized revocation of the unfinalized winner (signal: Signaled)",
       {"terminate 4242 by-pid same-nonce"}},
      {"the finalize gate another's",
       Winner::alive,
       61,
       true,
       true,
       "Stranded finalize arbitration lost; another finalizer owns the commit",
       "",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const sr::SelfUpdateJournal bound = r_.bound_journal("activation_complete");
    start(bound, bound.updated_at + c.seconds_after, r_.target_slot());
    auto& processes = run_->processes;
    switch (c.winner) {
      case Winner::gone:
        processes.identities.clear();
        break;
      case Winner::reused:
        processes.identities[4242] = reused;
        break;
      case Winner::unreadable:
        processes.identities.clear();
        processes.unreadable.insert(4242);
        break;
      case Winner::alive:
        break;
    }
    run_->control.epoch = "epoch-9";
    if (c.proven) {
      run_->control.proof = [](const sr::ExpectedActivation& expected) {
        return proof_for(expected, "activation_complete");
      };
    }
    if (c.gate_held) {
      const sr::CommitGate held =
          sr::commit_gate_stamp_claimant(sr::commit_gate_new("finalize", "op-7", 4242, selfupdate_test::kChild, kNonce),
                                         platform::system_process_probe());
      selfupdate_test::put_text(r_.root + "/self-update-gate.op-7.finalize.json", sr::commit_gate_write_json(held));
    }
    const std::string before = journal_text();

    EXPECT_EQ(shown(recover(), r_.root), c.outcome);
    EXPECT_EQ(processes.calls, c.calls);
    if (c.reason.empty()) {
      EXPECT_EQ(journal_text(), before);
      EXPECT_EQ(run_->control.events, std::vector<std::string>{});
    } else {
      EXPECT_EQ(run_->control.events, rolled_back_events(c.reason));
    }
    EXPECT_FALSE(run_->lock_free());
  }
}

// The pointer on the committed generation, as every finalized update
// leaves it: that generation is restarted all the same, so one that cannot
// start is found out.
TEST_F(PostCommit, WithNoWinnerBoundTheCommittedGenerationIsRestartedAndGivenTheLock) {
  start(finalized(), 1'700'000'100, r_.target_slot());
  run_->policy.supervise_inline = false;
  run_->processes.spawned_identity = kRestarted;

  EXPECT_EQ(shown(recover(), r_.root), "WinnerHolds 5151");
  EXPECT_EQ(run_->processes.calls, std::vector<std::string>{"spawn tamctl.AppImage"});
  const std::string nonce = first_restart_nonce();
  ASSERT_EQ(nonce.size(), 64u);
  EXPECT_EQ(run_->processes.spawned_environment,
            (std::vector<platform::EnvironmentVariable>{
                {"TAMSEL_UPGRADE", "1"},
                {"TAMSEL_UPGRADE_NONCE", nonce},
                {"TAMSEL_UPGRADE_EXPECTED_BUILD", r_.target_identity},
                {"TAMSEL_UPGRADE_JOURNAL_ID", "op-7"},
                {"TAMSEL_UPGRADE_PARENT_PID", std::to_string(platform::ProcessProbe::self_pid())},
                {"TAMSEL_UPGRADE_RESTART", "1"},
                {"TAMSEL_UPGRADE_DATA_ROOT", r_.root},
                {"TAMSEL_GENERATION_DIR", r_.target},
            }));
  sr::SelfUpdateJournal rebound = finalized();
  rebound.child_pid = 5151;
  rebound.child_process_identity = kRestarted;
  rebound.nonce = nonce;
  rebound.updated_at = 1'700'000'100;
  EXPECT_EQ(journal_text(), sr::self_update_journal_write_json(rebound));
  EXPECT_EQ(run_->control.events, std::vector<std::string>{"journal activation_complete <none>"});
  // Given up although the caller keeps its lock: the restarted generation
  // must take it to serve.
  EXPECT_TRUE(run_->lock_free());
}

// A restarted generation takes no arguments: a dev owner's tells it its
// mode by the one variable more.
TEST_F(PostCommit, ADevOwnersRestartedGenerationIsToldItsModeByItsEnvironment) {
  start(finalized(), 1'700'000'100, r_.target_slot());
  run_->policy.supervise_inline = false;
  run_->processes.spawned_identity = kRestarted;
  su::RecoveryContext context = run_->context();
  context.restart_in_dev_mode = true;

  EXPECT_EQ(shown(su::self_update_recover(context, run_->parts(), run_->lock, su::LockRelease::keep), r_.root),
            "WinnerHolds 5151");
  const auto& environment = run_->processes.spawned_environment;
  ASSERT_EQ(environment.size(), 9u);
  EXPECT_EQ(environment[5], (platform::EnvironmentVariable{"TAMSEL_UPGRADE_RESTART", "1"}));
  EXPECT_EQ(environment.back(), (platform::EnvironmentVariable{"TAMSEL_DEV_MODE", "1"}));
}

TEST_F(PostCommit, ARestartThatCannotGoOnChangesNothing) {
  const struct {
    const char* what;
    bool damage_target;
    std::optional<su::ProcessIdentity> spawned;
    std::string outcome;
    std::vector<std::string> calls;
  } cases[] = {
      {"the target damaged",
       true,
       kRestarted,
       "invalid argument for 'apply_self_update': committed target fails verification; installer repair is required",
       {}},
      {"the restarted child uninspectable",
       false,
       std::nullopt,
       "Stranded restart child uninspectable after spawn; no signal sent",
       {"spawn tamctl.AppImage", "kill 5151"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start(finalized(), 1'700'000'100, r_.source_slot());
    run_->processes.spawned_identity = c.spawned;
    const std::string original = tamctl_test::read_text(r_.target + "/tamctl.AppImage");
    if (c.damage_target) generation_test::write_file(r_.target + "/tamctl.AppImage", "changed");
    const std::string before = journal_text();

    EXPECT_EQ(shown(recover(), r_.root), c.outcome);
    EXPECT_EQ(run_->processes.calls, c.calls);
    EXPECT_EQ(journal_text(), before);
    EXPECT_FALSE(run_->lock_free());
    if (c.damage_target) generation_test::write_file(r_.target + "/tamctl.AppImage", original);
  }
}

TEST_F(PostCommit, ARestartedWinnerThatEndsIsRolledBackAndTheLockTakenBackServes) {
  start(finalized(), 1'700'000'100, r_.target_slot());
  run_->processes.spawned_identity = kRestarted;
  run_->clock.on_sleep = [&] { run_->processes.identities.erase(5151); };

  EXPECT_EQ(shown(recover(), r_.root), "ServeSource 1.0.0");
  EXPECT_EQ(run_->clock.sleeps, 1);
  std::vector<std::string> events{"journal activation_complete <none>"};
  for (const auto& e : rolled_back_events("committed winner lost; crash-loop recovery")) {
    events.push_back(e);
  }
  EXPECT_EQ(run_->control.events, events);
  // The owner that serves the source holds the lock it took back.
  EXPECT_FALSE(run_->lock_free());
  EXPECT_EQ(run_->processes.calls, std::vector<std::string>{"spawn tamctl.AppImage"});
}

TEST_F(PostCommit, ARestartedWinnerThatHoldsOnUnderAnotherOwnersRecordKeepsTheDataRoot) {
  start(finalized(), 1'700'000'100, r_.source_slot());
  run_->processes.spawned_identity = kRestarted;
  // Another live process publishes itself as the owner and holds the lock:
  // the restarted winner never finalizes.
  launcher_core::discovery::IpcInfo record;
  record.endpoint = "tcp://127.0.0.1:9";
  record.auth_token = std::string(64, 'a');
  record.pid = platform::ProcessProbe::self_pid();
  record.flavor = "public";
  record.version = "2.0.0";
  record.epoch = "epoch-9";
  ASSERT_TRUE(launcher_core::discovery::publish_discovery(selfupdate_test::posix(), r_.root, record));
  run_->processes.identities[record.pid] = kRestarted;
  std::optional<launcher_core::owner_state::OwnerLock> other;
  run_->clock.on_sleep = [&] {
    if (!other) other = *launcher_core::owner_state::acquire_owner_lock(selfupdate_test::posix(), r_.root);
  };

  EXPECT_EQ(shown(recover(), r_.root), "WinnerHolds 5151");
  // The whole post-commit window, then the arbitration's first look.
  EXPECT_EQ(run_->clock.now, seconds{150});
  EXPECT_EQ(run_->processes.calls, std::vector<std::string>{"spawn tamctl.AppImage"});
  EXPECT_EQ(run_->control.events, std::vector<std::string>{"journal activation_complete <none>"});
}

TEST_F(PostCommit, AFinalizedWinnerThatServesWithoutABreakForItsWindowIsTheTarget) {
  start(finalized(), 1'700'000'100, r_.source_slot());
  // The restarted winner is the scripted owner's pid; it finalizes after
  // three looks, and one of its snapshots fails.
  run_->processes.next_pid = 4242;
  run_->processes.spawned_identity = kRestarted;
  run_->policy.poll_interval = seconds{1};
  std::atomic<int> snapshots = 0;
  tamctl_test::OwnerOnThread owner(r_.root,
                                   [&](const launcher_core::protocol::IpcRequest& request, const std::string&) {
                                     if (request.command == "snapshot" && ++snapshots == 4) {
                                       return tamctl_test::FakeOwner::Answer{{R"({"success":false})"}};
                                     }
                                     return owner.owner().standard_answer(request);
                                   });
  run_->clock.on_sleep = [&] {
    if (run_->clock.sleeps == 3) r_.write_journal(finalized());
  };

  EXPECT_EQ(shown(recover(), r_.root), "RelaunchTarget 2.0.0");
  // Finalized at 3 s, answering from 3 s, failing at 6 s, then answering
  // again from 7 s for 15 s.
  EXPECT_EQ(run_->clock.now, seconds{22});
  EXPECT_EQ(snapshots, 20);
  EXPECT_TRUE(run_->lock_free());
}

// One start restarts a finalized commit again and again only while its
// generation has not failed three times: one that finalizes and dies before
// it proves itself is a failed restart, and the third is rolled back. One
// stopped after it finalized (a clean exit) ends the watch and leaves the
// commit for the next start; one that ends before it finalizes is rolled
// back at once, whatever its status.
TEST_F(PostCommit, HowARestartedWinnerEndsDecidesWhetherItIsRestartedOrRolledBack) {
  const std::string crash_loop = "committed winner lost; crash-loop recovery";
  const struct {
    const char* what;
    bool finalizes;
    int exit_code;
    std::string outcome;
    std::size_t restarts;
    bool rolled_back;
  } cases[] = {
      {"it dies after it finalized, each time", true, 1, "ServeSource 1.0.0", 3, true},
      {"it is killed after it finalized, each time", true, 137, "ServeSource 1.0.0", 3, true},
      {"it was stopped after it finalized", true, 0, "operation cancelled: op-7", 1, false},
      {"it ends cleanly before it finalized", false, 0, "ServeSource 1.0.0", 1, true},
      {"it dies before it finalized", false, 1, "ServeSource 1.0.0", 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start(finalized(), 1'700'000'100, r_.target_slot());
    // What this process holds open at each look: the same for every
    // restart, whatever came before.
    std::set<std::size_t> descriptors;
    winners_end(2, c.finalizes, c.exit_code, [&] { descriptors.insert(open_descriptors()); });

    EXPECT_EQ(shown(recover(), r_.root), c.outcome);
    EXPECT_EQ(run_->processes.calls, spawns(c.restarts));
    EXPECT_EQ(descriptors.size(), 1u);
    std::vector<std::string> events(c.restarts, "journal activation_complete <none>");
    if (c.rolled_back) {
      for (const auto& e : rolled_back_events(crash_loop)) events.push_back(e);
      // The source serves on the lock taken back.
      EXPECT_FALSE(run_->lock_free());
    } else {
      // The commit stands as the winner finalized it, for the next start.
      EXPECT_EQ(journal_text(), sr::self_update_journal_write_json(finalized()));
      EXPECT_TRUE(run_->lock_free());
    }
    EXPECT_EQ(run_->control.events, events);
  }
}

// The winner finalizes its commit right after a look of the watch has read
// the journal: that look still takes it for the bound winner (however often
// it reads), and the next sees it finalized. Stopped then (a clean exit), it
// ends the watch; it is never taken for a winner that lost its binding and
// restarted.
TEST_F(PostCommit, AWinnerThatFinalizesWhileTheWatchLooksIsStillTheWinner) {
  start(finalized(), 1'700'000'100, r_.target_slot());
  platform::FaultFileSystem files(selfupdate_test::posix());
  run_->files = &files;
  const std::string journal_read = "read " + r_.root + "/" + std::string(sr::kJournalFile);
  winners_end(5, false, 0, [&] {
    if (run_->clock.sleeps != 2) return;
    // After the third look's read of the journal, before the read after it.
    files.before(journal_read, [&] { files.before(journal_read, [&] { r_.write_journal(finalized()); }); });
  });

  EXPECT_EQ(shown(recover(), r_.root), "operation cancelled: op-7");
  EXPECT_EQ(run_->processes.calls, spawns(1));
  EXPECT_EQ(journal_text(), sr::self_update_journal_write_json(finalized()));
  EXPECT_EQ(run_->control.events, std::vector<std::string>{"journal activation_complete <none>"});
  EXPECT_TRUE(run_->lock_free());
}

// The restarted winner applies an update of its own: the journal names the
// new operation, and the start that watched the winner leaves the data
// root to it, neither taking the lock nor touching the new journal.
TEST_F(PostCommit, AJournalNamingAnotherOperationEndsTheWatchWithoutTakingTheLock) {
  start(finalized(), 1'700'000'100, r_.target_slot());
  sr::SelfUpdateJournal next = r_.journal("staged");
  next.operation_id = "op-8";
  std::optional<launcher_core::owner_state::OwnerLock> winners;
  run_->processes.spawned_identity = kRestarted;
  run_->clock.on_sleep = [&] {
    if (!winners) winners = *launcher_core::owner_state::acquire_owner_lock(selfupdate_test::posix(), r_.root);
    if (run_->clock.sleeps == 2) r_.write_journal(finalized());
    // It gives the lock up for its probe child, as a hand-off does.
    if (run_->clock.sleeps == 4) {
      r_.write_journal(next);
      winners.reset();
    }
  };

  EXPECT_EQ(shown(recover(), r_.root), "WinnerHolds 5151");
  EXPECT_EQ(run_->processes.calls, spawns(1));
  EXPECT_EQ(journal_text(), sr::self_update_journal_write_json(next));
  EXPECT_EQ(run_->control.events, std::vector<std::string>{"journal activation_complete <none>"});
  EXPECT_TRUE(run_->lock_free());
}

// A stop requested while the start watches (a signal) ends the watch at its
// next look: nothing is written or signalled from then on, nothing is
// restarted, and the journal stays as it was for the next start.
TEST_F(PostCommit, AStopDuringTheWatchEndsItWritingAndSignallingNothingMore) {
  const struct {
    const char* what;
    bool winners_die;
    std::size_t stop_at_restart;  // the stop comes at this restart's second look
  } cases[] = {
      {"while the winner proves itself", false, 1},
      {"after its first failed restart", true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start(finalized(), 1'700'000'100, r_.target_slot());
    bool stop = false;
    std::chrono::nanoseconds stopped_at{};
    std::string journal_at_stop;
    std::map<std::uint32_t, int> looks;
    winners_end(c.winners_die ? 3 : 1'000'000, true, 1, [&] {
      auto& processes = run_->processes;
      if (!stop && processes.spawned.size() == c.stop_at_restart && ++looks[processes.next_pid - 1] == 2) {
        stop = true;
        stopped_at = run_->clock.now;
        journal_at_stop = journal_text();
      }
    });
    run_->control.stop = [&] { return stop; };

    EXPECT_EQ(shown(recover(), r_.root), "operation cancelled: op-7");
    EXPECT_LE(run_->clock.now - stopped_at, run_->policy.poll_interval);
    EXPECT_EQ(run_->processes.calls, spawns(c.stop_at_restart));
    EXPECT_EQ(journal_text(), journal_at_stop);
    EXPECT_EQ(run_->control.events, std::vector<std::string>(c.stop_at_restart, "journal activation_complete <none>"));
    EXPECT_TRUE(run_->lock_free());
  }
}

TEST_F(PostCommit, TheLockIsTakenBackWithinItsWindowOrNotAtAll) {
  start(finalized(), 1'700'000'100, r_.source_slot());
  run_->lock = {};
  auto held = launcher_core::owner_state::acquire_owner_lock(selfupdate_test::posix(), r_.root);
  ASSERT_TRUE(held);
  auto taken = su::reacquire_owner_lock_within(run_->parts(), r_.root, seconds{1});
  ASSERT_FALSE(taken);
  EXPECT_TRUE(taken.error().is<launcher_core::protocol::CoreError::LockError>());
  // A quarter second of attempts, then 50 ms, until the window has passed.
  EXPECT_EQ(run_->clock.now, seconds{1});
  EXPECT_EQ(run_->clock.sleeps, 20);

  run_->clock.on_sleep = [&] {
    if (run_->clock.sleeps == 3) held = std::unexpected(launcher_core::protocol::CoreError::Io{"released"});
  };
  run_->clock.now = {};
  run_->clock.sleeps = 0;
  EXPECT_TRUE(su::reacquire_owner_lock_within(run_->parts(), r_.root, seconds{1}));
  EXPECT_EQ(run_->clock.now, milliseconds{150});
}

}  // namespace
