// The probe child's road over the owner life's doubles: who it takes
// itself for and when it gives up before the lock, and, once it serves, its
// commit and finalization against the journal of a data root this test
// process is bound in.
#include "owner_life/upgrade_child_road.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "owner_life/life_doubles.hpp"
#include "platform/testing/fault_file_system.hpp"
#include "selfupdate_handoff/recovery_test_support.hpp"
#include "selfupdate_records/launcher_release_floors.hpp"
#include "selfupdate_records/pending_release_floor.hpp"

namespace {

using namespace recovery_test;
using std::chrono::seconds;

// Fixture for the upgrade child's claim and activation. It pairs a recovery root and its target
// generation with doubles whose clock is manual, so every wait shows as clock time, and it holds
// this process's captured identity to bind journals to.
class UpgradeChildRoad : public ::testing::Test {
 public:
  void SetUp() override {
    doubles_.clock = &manual_;
    doubles_.exe = r_.target + "/tamctl.AppImage";
    // The hand-off environment carries the nonce, expected build and journal id op-7 that
    // claimed() repeats, with the data root and target generation directory.
    doubles_.env = {{"TAMSEL_UPGRADE", "1"},
                    {"TAMSEL_UPGRADE_NONCE", records_test::kNonce},
                    {"TAMSEL_UPGRADE_EXPECTED_BUILD", r_.target_identity},
                    {"TAMSEL_UPGRADE_JOURNAL_ID", "op-7"},
                    {"TAMSEL_UPGRADE_PARENT_PID", "4000"},
                    {"TAMSEL_UPGRADE_DATA_ROOT", r_.root},
                    {"TAMSEL_GENERATION_DIR", r_.target}};
    // Captured on every SetUp so that bind() and claimed() record this process as the child; a
    // failed capture stops the test.
    auto identity = platform::system_process_probe().capture(platform::ProcessProbe::self_pid());
    ASSERT_TRUE(identity);
    identity_ = *identity;
  }
  life::LifeOperations services() {
    life::LifeOperations s = doubles_.services();
    // Only the receipt verifier is replaced; every other service comes from the doubles.
    s.self_update.verified_launcher_generation_receipt = [this](const std::string& dir) { return receipt(dir); };
    return s;
  }
  std::expected<lg::GenerationReceipt, launcher_core::protocol::CoreError> receipt(const std::string& dir) {
    // Only the target directory verifies; any other generation gets an Io error naming it, which
    // the receipt case expects word for word.
    if (dir != r_.target) return std::unexpected(launcher_core::protocol::CoreError::Io{"not the target: " + dir});
    return lg::GenerationReceipt{"2.0.0", "tamsel-launcher-v1", "linux", "x86_64", r_.target_identity};
  }
  // The operation's journal in `state`, binding this process.
  void bind(const std::string& state) const {
    // Starts from the root's journal in the given state and stamps this process's pid and identity
    // as the child, so the child under test finds itself bound.
    sr::SelfUpdateJournal journal = r_.bound_journal(state);
    journal.child_pid = platform::ProcessProbe::self_pid();
    journal.child_process_identity = identity_;
    r_.write_journal(journal);
  }
  [[nodiscard]] life::ClaimedUpgrade claimed(std::optional<platform::CapturedIdentity> parent,
                                             bool restart = false) const {
    // With a parent identity the parent pid is this process itself, which the lingering-parent
    // case relies on; without one it is 4000 and the parent identity is empty.
    su::UpgradeChild child{{records_test::kNonce, r_.target_identity, "op-7",
                            parent ? platform::ProcessProbe::self_pid() : 4000u, restart},
                           r_.layout,
                           r_.target,
                           "2.0.0",
                           r_.target_identity,
                           platform::ProcessProbe::self_pid(),
                           identity_};
    return {std::move(child), std::move(parent), {}};
  }
  [[nodiscard]] sr::SelfUpdateJournal on_disk() const {
    // A missing journal reads as a default one, whose empty child_pid prints as unbound; a failed
    // read throws from value().
    return sr::journal_read(selfupdate_test::posix(), r_.layout, 0).value().value_or(sr::SelfUpdateJournal{});
  }

  RecoveryRoot r_;
  life_test::LifeDoubles doubles_;
  platform::ManualClock manual_;
  platform::CapturedIdentity identity_;
  // Filled only by the case whose supervisor keeps the lock, and emptied before each case so no
  // later case starts with it held.
  launcher_core::owner_state::OwnerLock held_;  // another process's
};

TEST_F(UpgradeChildRoad, BeforeTheLockItGivesUpOnWhatDoesNotMakeItTheBoundChild) {
  // Each case arranges one defect, then gives the error and the clock time the claim spends before
  // giving up. That time is 0 s where it fails at once, 90 s waiting for a binding or the lock,
  // and 15 s for the probe window.
  const std::string blocked = "self-update blocked: upgrade child: ";
  const struct {
    const char* what;
    std::function<void(UpgradeChildRoad&)> arrange;
    std::string error;
    seconds waited;
  } cases[] = {
      {"no hand-off environment", [](UpgradeChildRoad& t) { t.doubles_.env.erase("TAMSEL_UPGRADE_NONCE"); },
       blocked + "no valid hand-off environment", seconds{0}},
      {"a restart child the journal binds in flight",
       [](UpgradeChildRoad& t) {
         // Bound while the journal is still handoff_pending, a restart child is refused at once,
         // since a restart needs a committed generation.
         t.doubles_.env["TAMSEL_UPGRADE_RESTART"] = "1";
         t.bind("handoff_pending");
       },
       blocked + "the journal binds this process to no committed generation", seconds{0}},
      {"a restart child the journal never binds",
       [](UpgradeChildRoad& t) {
         t.doubles_.env["TAMSEL_UPGRADE_RESTART"] = "1";
         // The journal is at activation_complete but names no child, so the restart child waits
         // its 90 s for a binding that never comes.
         t.r_.write_journal(t.r_.journal("activation_complete"));
       },
       blocked + "the journal never bound this process to the committed generation", seconds{90}},
      {"a restart child whose supervisor keeps the lock",
       [](UpgradeChildRoad& t) {
         t.doubles_.env["TAMSEL_UPGRADE_RESTART"] = "1";
         t.bind("activation_complete");
         // This test process holds the owner lock in the supervisor's place and never gives it up,
         // so the claim waits out 90 s.
         t.held_ = *launcher_core::owner_state::acquire_owner_lock(selfupdate_test::posix(), t.r_.root);
       },
       blocked + "the owner lock was not given up in time", seconds{90}},
      {"no data root", [](UpgradeChildRoad& t) { t.doubles_.env.erase("TAMSEL_UPGRADE_DATA_ROOT"); },
       blocked + "no data root in the hand-off environment", seconds{0}},
      {"a program outside the generation it was started as",
       [](UpgradeChildRoad& t) { t.doubles_.exe = "/opt/elsewhere/tamctl.AppImage"; },
       blocked + "the running program is not inside the generation it was started as", seconds{0}},
      {"a generation whose receipt does not verify",
       [](UpgradeChildRoad& t) {
         // Without the generation directory the program's place under the source is taken as its
         // generation, and the verifier rejects it; the expected path shows the data root as D.
         t.doubles_.env.erase("TAMSEL_GENERATION_DIR");
         t.doubles_.exe = t.r_.source + "/tamctl.AppImage";
       },
       "io error: not the target: " + std::string("D/installs/launcher-generations/source"), seconds{0}},
      {"a journal that never binds it", [](UpgradeChildRoad& t) { t.r_.write_journal(t.r_.journal("staged")); },
       blocked + "the parent accepted no health ping within the probe window", seconds{15}},
      {"a journal past the probe", [](UpgradeChildRoad& t) { t.bind("handoff_pending"); },
       blocked + "the journal moved past the probe without a ping", seconds{0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // SetUp runs again because each arrange changes the environment or the program path, which
    // would otherwise carry into the next case.
    SetUp();
    held_ = {};
    // Removes any journal an earlier case wrote, so only this case's arrange decides whether one
    // exists.
    fs::remove(r_.root + "/self-update-journal.json");
    c.arrange(*this);
    const auto start = manual_.now_steady();
    auto claimed = life::upgrade_child_claim(services(), life::UpgradeChildTimings{});
    ASSERT_FALSE(claimed);
    EXPECT_EQ(tamctl_test::with_d(claimed.error().display(), r_.root), c.error);
    // Measured on the manual clock, so the waits compare as exact whole seconds.
    EXPECT_EQ(std::chrono::duration_cast<seconds>(manual_.now_steady() - start), c.waited);
  }
}

TEST_F(UpgradeChildRoad, ARestartedGenerationTakesTheLockWithoutAPingAndFinalizesAtOnce) {
  doubles_.env["TAMSEL_UPGRADE_RESTART"] = "1";
  bind("activation_complete");
  const auto start = manual_.now_steady();
  // With the journal already bound at activation_complete, the restart claim succeeds without the
  // clock moving, as no ping is awaited.
  auto claim = life::upgrade_child_claim(services(), life::UpgradeChildTimings{});
  ASSERT_TRUE(claim) << claim.error().display();
  EXPECT_TRUE(claim->child.environment.restart);
  EXPECT_EQ(manual_.now_steady(), start);
  // The claim now holds the owner lock, so a second try from this process finds it taken.
  EXPECT_FALSE(launcher_core::owner_state::try_acquire_owner_lock(selfupdate_test::posix(), r_.root).value());

  // Its supervisor, the parent, waits for the finalization: it is not
  // waited for in turn.
  const auto ended = life::upgrade_child_activate(services(), claimed(identity_, true), life::UpgradeChildTimings{},
                                                  [] { return true; });
  // Finalized without the clock moving: the journal stays at activation_complete but loses the
  // child's pid and the nonce.
  EXPECT_EQ(ended, life::UpgradeActivation::finalized);
  EXPECT_EQ(manual_.now_steady(), start);
  const sr::SelfUpdateJournal journal = on_disk();
  EXPECT_EQ(journal.state, "activation_complete");
  EXPECT_FALSE(journal.child_pid);
  EXPECT_FALSE(journal.nonce);
}

TEST_F(UpgradeChildRoad, OnceServingItCommitsThenFinalizesWhenTheParentIsGoneOrItsTimeIsUp) {
  // A live parent delays finalization by 45 s, and a gone one lets it happen at once. A serving
  // callback answering false stops with the journal still bound, and a terminate claim that won
  // first ends as not_committed, still at stabilizing.
  const struct {
    const char* what;
    bool parent_alive;
    std::function<bool()> serving;
    std::function<void(UpgradeChildRoad&)> arrange;
    life::UpgradeActivation ended;
    seconds waited;
    std::string journal;  // its state and whether it still binds the child
  } cases[] = {
      {"the parent gone", false, [] { return true; }, [](UpgradeChildRoad&) {}, life::UpgradeActivation::finalized,
       seconds{0}, "activation_complete unbound"},
      {"the parent lingering", true, [] { return true; }, [](UpgradeChildRoad&) {}, life::UpgradeActivation::finalized,
       seconds{45}, "activation_complete unbound"},
      {"the owner stopping", true, [] { return false; }, [](UpgradeChildRoad&) {}, life::UpgradeActivation::stopped,
       seconds{0}, "activation_complete bound"},
      {"the parent's terminate claim first", false, [] { return true; },
       [](UpgradeChildRoad& t) {
         // A terminate claim for op-7 made in the parent's name wins the hand-off gate first, so
         // the child's commit loses.
         const auto claim = sr::commit_gate_new("terminate", "op-7", platform::ProcessProbe::self_pid(), t.identity_,
                                                records_test::kNonce);
         auto won = sr::commit_gate_arbitrate(
             tamctl_test::real_services_with({.files = &selfupdate_test::posix(), .clock = &t.manual_}), t.r_.layout,
             "op-7", sr::GateKind::handoff, claim);
         ASSERT_TRUE(won && *won);
       },
       life::UpgradeActivation::not_committed, seconds{0}, "stabilizing bound"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    (void)sr::operation_sidecars_remove(selfupdate_test::posix(), r_.layout, "op-7");
    // Sidecars of op-7, the gate claim among them, were just removed; every case starts from a
    // journal bound at stabilizing, the state the commit moves to activation_complete.
    bind("stabilizing");
    c.arrange(*this);
    const auto start = manual_.now_steady();
    // claimed() gets this process's identity as the parent only when the case wants it alive.
    const auto ended =
        life::upgrade_child_activate(services(), claimed(c.parent_alive ? std::optional(identity_) : std::nullopt),
                                     life::UpgradeChildTimings{}, c.serving);
    EXPECT_EQ(ended, c.ended);
    EXPECT_EQ(std::chrono::duration_cast<seconds>(manual_.now_steady() - start), c.waited);
    const sr::SelfUpdateJournal journal = on_disk();
    EXPECT_EQ(journal.state + (journal.child_pid ? " bound" : " unbound"), c.journal);
  }
}

// A full disk under the finalization (the journal and the floor it
// writes) is tried again, each wait twice the one before and never longer
// than the ceiling, for as long as the owner serves: the disk freed, the
// journal ends finalized and the floor raised; the owner stopping first
// leaves it bound, for the stop's last attempt.
TEST_F(UpgradeChildRoad, AFinalizationThatFindsTheDiskFullIsTriedAgainWhileItServes) {
  // With a 60 s ceiling the waits are 1, 2, 4 and 8 s; with a 4 s ceiling they go 1, 2, then 4 s
  // each. The floor 9 is the pending one written below, which only a finalization raises, so the
  // stopping case reads 0.
  const struct {
    const char* what;
    seconds ceiling;
    seconds freed_after;
    bool serves_on;
    life::UpgradeActivation ended;
    seconds waited;
    std::string journal;
    std::uint64_t floor;
  } cases[] = {
      // Tried at 0, 1, 3, 7 and 15 s.
      {"freed after 10 s", seconds{60}, seconds{10}, true, life::UpgradeActivation::finalized, seconds{15},
       "activation_complete unbound", 9},
      // Tried at 0, 1, 3, 7, 11, 15, 19 and 23 s.
      {"freed after 20 s, waits of 4 s at most", seconds{4}, seconds{20}, true, life::UpgradeActivation::finalized,
       seconds{23}, "activation_complete unbound", 9},
      {"the owner stopping while it is full", seconds{60}, seconds{1000}, false, life::UpgradeActivation::stopped,
       seconds{0}, "activation_complete bound", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    (void)sr::operation_sidecars_remove(selfupdate_test::posix(), r_.layout, "op-7");
    // Removes the floors file, so the floor read at the end is only what this case's finalization
    // wrote.
    fs::remove(r_.root + "/launcher-release-floors.json");
    bind("activation_complete");
    // A pending floor of 9 for "live", tied to op-7; finalization is what carries it into the
    // floors file.
    ASSERT_TRUE(sr::pending_release_floor_write(selfupdate_test::posix(), r_.layout, {1, "op-7", "live", 9}));
    platform::FaultFileSystem fault(selfupdate_test::posix());
    doubles_.files = &fault;
    // Every write under the data root fails with ENOSPC until fault is reset.
    fault.fail_always("write " + r_.root + "/", ENOSPC);
    const auto start = manual_.now_steady();
    // The first sleep that starts at least freed_after past start lifts the fault, so the attempt
    // after that sleep can write.
    manual_.set_before_sleep([&] {
      if (manual_.now_steady() - start >= c.freed_after) fault.reset();
    });

    life::UpgradeChildTimings timings;
    timings.finalize_retry_ceiling = c.ceiling;
    // A restarted generation finalizes at once: no parent to wait for.
    const auto ended =
        life::upgrade_child_activate(services(), claimed(identity_, true), timings, [&] { return c.serves_on; });
    // Clears the hook, which holds this iteration's fault, start and case by reference and would
    // otherwise outlive them.
    manual_.set_before_sleep({});
    // Points the doubles back at no file system before fault is destroyed at the end of the
    // iteration.
    doubles_.files = nullptr;
    EXPECT_EQ(ended, c.ended);
    EXPECT_EQ(std::chrono::duration_cast<seconds>(manual_.now_steady() - start), c.waited);
    const sr::SelfUpdateJournal journal = on_disk();
    EXPECT_EQ(journal.state + (journal.child_pid ? " bound" : " unbound"), c.journal);
    auto floors = sr::launcher_release_floors_read(selfupdate_test::posix(), r_.layout);
    ASSERT_TRUE(floors);
    EXPECT_EQ(sr::launcher_release_floor(*floors, "live"), c.floor);
  }
}

}  // namespace
