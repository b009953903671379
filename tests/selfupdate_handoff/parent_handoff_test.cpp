// The parent's hand-off over a data root with real generations, a made-up
// process table and a control that plays the child: what it spawns and
// with which environment, the journal and pointer it writes, when it rolls
// back and why, when it commits, and how the "handoff" gate decides after
// the activation window.
#include "selfupdate_handoff/parent_handoff.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "platform/testing/fixed_environment.hpp"
#include "platform/testing/fixed_random.hpp"
#include "selfupdate_handoff/handoff_doubles.hpp"
#include "selfupdate_handoff/recovery_test_support.hpp"
#include "selfupdate_records/digest_checks.hpp"
#include "support/real_services.hpp"

namespace {

using namespace recovery_test;
using namespace handoff_test;
using launcher_core::protocol::ActivationProof;
using launcher_core::protocol::HealthPing;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Public: the cases arrange it through lambdas.
class ParentHandoff : public ::testing::Test {
 public:
  void SetUp() override {
    // A failed ASSERT here returns from SetUp at once, so a case never runs without the lock that
    // the hand-off is given to release.
    auto lock = launcher_core::owner_state::acquire_owner_lock(selfupdate_test::posix(), r_.root);
    ASSERT_TRUE(lock);
    lock_ = std::move(*lock);
    // The pointer starts with the source slot in both places; after a commit the active entry
    // becomes the target and the source stays as last-known-good.
    r_.write_pointer(r_.source_slot(), r_.source_slot());
    staged_ = r_.journal("staged");
    r_.write_journal(staged_);
    // By default the scripted child answers exactly one health ping with the echo of what the
    // parent expects.
    control_.pings = {kEcho};
  }

  // Builds the request from the fixture's staged journal, policy and layout. The parts join real
  // file services with a manual clock, a fixed random source and the fixed inherited environment,
  // plus the scripted process table, the stepped clock and the child control. lock_ goes in by
  // reference so the hand-off can empty it when it passes the lock on.
  sr::SelfUpdateResult<su::HandoffOutcome> run(
      launcher_core::catalog::OsName os = launcher_core::catalog::OsName::linux) {
    su::HandoffRequest request{staged_, policy_, r_.layout, os, kOwnPid};
    const su::HandoffParts parts{
        tamctl_test::real_services_with(
            {.files = &selfupdate_test::posix(), .clock = &manual_, .random = &random_, .environment = &inherited_}),
        processes_, clock_, control_};
    return su::self_update_parent_handoff(request, parts, lock_);
  }

  [[nodiscard]] sr::SelfUpdateJournal journal_on_disk() const {
    // A missing or empty journal records a test failure here; a default journal is then returned
    // so the caller's checks fail instead of crashing.
    auto journal = sr::journal_read(selfupdate_test::posix(), r_.layout, 0);
    EXPECT_TRUE(journal && *journal);
    return journal && *journal ? **journal : sr::SelfUpdateJournal{};
  }
  // The child's "commit" claim on the "handoff" gate, made by this live
  // process as the child would.
  void child_commits(const std::string& state) {
    sr::SelfUpdateJournal journal = journal_on_disk();
    journal.state = state;
    r_.write_journal(journal);
    // The claim uses the child's pid and identity and the nonce the hand-off wrote. It therefore
    // needs the journal to carry a nonce already, which is only true once the probe child has been
    // spawned.
    const auto claim =
        sr::commit_gate_new("commit", journal.operation_id, kChildPid, selfupdate_test::kChild, *journal.nonce);
    auto won = sr::commit_gate_arbitrate(io(), r_.layout, journal.operation_id, sr::GateKind::handoff, claim);
    // The claim must win; a lost arbitration would make the case test something else.
    ASSERT_TRUE(won && *won);
  }
  // Gate calls made from the test side need only files and the manual clock, not the fixed random
  // source or environment.
  platform::Services io() {
    return tamctl_test::real_services_with({.files = &selfupdate_test::posix(), .clock = &manual_});
  }

  RecoveryRoot r_;
  sr::SelfUpdateJournal staged_;
  su::HandoffPolicy policy_;
  std::optional<launcher_core::owner_state::OwnerLock> lock_;
  platform::ManualClock manual_;
  platform::FixedRandom random_{7};
  // What this owner hands down: the probe child never gets the restart
  // flag, and the hand-off's own variables win.
  const platform::FixedEnvironment inherited_{
      {{"PATH", "/bin"}, {"TAMSEL_UPGRADE_RESTART", "1"}, {"TAMSEL_UPGRADE", "0"}}};
  SteppedClock clock_;
  ScriptedProcesses processes_;
  // control_ takes clock_ in its constructor, so clock_ must stay declared above it; members are
  // built in declaration order.
  ChildControl control_{clock_};
};

// An outcome as one line: its kind, its reason and what it carries.
std::string shown(const sr::SelfUpdateResult<su::HandoffOutcome>& outcome, const std::string& root) {
  // An error's text has the data root replaced by with_d, so the expected strings read
  // "D/installs/..." whatever temporary root was used.
  if (!outcome) return tamctl_test::with_d(outcome.error().display(), root);
  // Each of the four outcome alternatives is reduced to its kind plus the fields the cases
  // compare.
  return std::visit(
      [](const auto& o) -> std::string {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, su::handoff::Committed>) return "Committed " + o.journal.state;
        if constexpr (std::is_same_v<T, su::handoff::RolledBack>) {
          return fmt::format("RolledBack '{}' fenced={}", o.reason, o.fenced);
        }
        if constexpr (std::is_same_v<T, su::handoff::Stranded>) return "Stranded '" + o.reason + "'";
        if constexpr (std::is_same_v<T, su::handoff::RollbackRequired>) {
          return fmt::format("RollbackRequired '{}' signalled={} {}", o.reason, o.signalled, o.journal.state);
        }
      },
      *outcome);
}

TEST_F(ParentHandoff, RefusesWhatCannotBeHandedOverBeforeAnythingIsStarted) {
  const struct {
    const char* what;
    std::function<void(ParentHandoff&)> arrange;
    launcher_core::catalog::OsName os;
    std::string outcome;
  } cases[] = {
      {"a journal past staging", [](ParentHandoff& t) { t.staged_.state = "probing"; },
       launcher_core::catalog::OsName::linux,
       "invalid argument for 'apply_self_update': parent handoff requires a staged journal, found 'probing'"},
      {"a target without its entry point", [](ParentHandoff&) {}, launcher_core::catalog::OsName::windows,
       "invalid argument for 'apply_self_update': target entry point is missing at "
       "D/installs/launcher-generations/target/tamsel-launcher.exe"},
      {"a spawn that fails", [](ParentHandoff& t) { t.processes_.spawn_fails = true; },
       launcher_core::catalog::OsName::linux, "io error: self-update probe spawn failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case begins with a fresh process table and journal, because the case before may have
    // set spawn_fails or changed the state.
    processes_ = ScriptedProcesses();
    staged_ = r_.journal("staged");
    c.arrange(*this);
    // The Windows case fails because the generation only holds the AppImage, so the expected
    // tamsel-launcher.exe is absent.
    EXPECT_EQ(shown(run(c.os), r_.root), c.outcome);
    // The journal stays as the apply left it; the start-up recovery rolls it back.
    EXPECT_EQ(journal_on_disk().state, "staged");
    // No events means nothing was journaled, drained or pointed before the refusal.
    EXPECT_TRUE(control_.events.empty());
  }
}

TEST_F(ParentHandoff, TheProbeChildGetsTheSevenVariablesAndTheJournalItsFreshNonce) {
  // With draining off, the admission drain times out after the ping. The run then rolls back
  // fenced, but the spawn and the nonce binding have already happened and can be checked.
  control_.drains = false;  // stop right after the ping
  ASSERT_EQ(shown(run(), r_.root), "RolledBack 'admission drain timeout' fenced=true");
  ASSERT_EQ(processes_.calls.front(), "spawn tamctl.AppImage");
  const auto& env = processes_.spawned_environment;
  // There are eight entries: the inherited PATH plus the seven hand-off variables. The inherited
  // TAMSEL_UPGRADE_RESTART is dropped, and the inherited TAMSEL_UPGRADE of "0" is overridden with
  // "1".
  ASSERT_EQ(env.size(), 8u);
  // The nonce is random, so it is read back from its fixed position and used as the expected value
  // everywhere after.
  const std::string nonce = env[2].value;
  // The nonce is 64 characters of lowercase hex.
  EXPECT_TRUE(sr::is_lower_hex_64(nonce));
  const std::vector<platform::EnvironmentVariable> expected{
      {"PATH", "/bin"},
      {"TAMSEL_UPGRADE", "1"},
      {"TAMSEL_UPGRADE_NONCE", nonce},
      {"TAMSEL_UPGRADE_EXPECTED_BUILD", r_.target_identity},
      {"TAMSEL_UPGRADE_JOURNAL_ID", staged_.operation_id},
      {"TAMSEL_UPGRADE_PARENT_PID", "4000"},
      {"TAMSEL_UPGRADE_DATA_ROOT", r_.root},
      {"TAMSEL_GENERATION_DIR", r_.target},
  };
  EXPECT_EQ(env, expected);
  // The journal bound the child under that nonce, and the ping was expected
  // under it too.
  const sr::SelfUpdateJournal journal = journal_on_disk();
  // The journal on disk must carry the same nonce as the child's environment and the expected
  // ping.
  EXPECT_EQ(journal.nonce, nonce);
  EXPECT_EQ(journal.child_pid, kChildPid);
  EXPECT_EQ(journal.child_process_identity, selfupdate_test::kChild);
  EXPECT_EQ(journal.parent_pid, kOwnPid);
  ASSERT_TRUE(control_.pinged_for);
  // The expected ping binds the operation, the nonce, the target build, version "2.0.0" and the
  // child's pid.
  EXPECT_EQ(*control_.pinged_for, (HealthPing{staged_.operation_id, nonce, r_.target_identity, "2.0.0", kChildPid}));
}

TEST_F(ParentHandoff, BeforeTheLockIsGivenUpEveryFailureRollsBackUnderIt) {
  // Only the version differs from the expected ping, so the parent must reject this ping. The case
  // then ends exactly like a silent child.
  const ChildControl::PingOf other_version = [](HealthPing p) {
    p.version = "2.0.1";
    return p;
  };
  const struct {
    const char* what;
    std::deque<std::optional<su::ProcessIdentity>> identities;
    su::ChildStatus::Kind status;
    std::deque<std::optional<ChildControl::PingOf>> pings;
    std::string outcome;
    std::vector<std::string> calls;
    seconds elapsed;              // the probe window waited in full, or not
    bool gate_elsewhere = false;  // the "handoff" gate claimed by another live process
  } cases[] = {
      {"a child without an identity is killed",
       {std::nullopt},
       su::ChildStatus::Kind::running,
       {kEcho},
       "RolledBack 'probe identity uninspectable after spawn' fenced=false",
       {"spawn tamctl.AppImage", "kill 4242"},
       seconds{0}},
      {"a silent child is stopped",
       {selfupdate_test::kChild},
       su::ChildStatus::Kind::running,
       {},
       "RolledBack 'probe health timeout' fenced=false",
       {"spawn tamctl.AppImage", "terminate 4242 own same-nonce"},
       seconds{15}},
      {"a silent child whose gate another holds is left alone",
       {selfupdate_test::kChild},
       su::ChildStatus::Kind::running,
       {},
       "RolledBack 'probe health timeout' fenced=false",
       {"spawn tamctl.AppImage"},
       seconds{15},
       true},
      {"a silent pid that is another process now is left alone",
       {selfupdate_test::kChild, kOther},
       su::ChildStatus::Kind::running,
       {},
       "RolledBack 'probe health timeout' fenced=false",
       {"spawn tamctl.AppImage"},
       seconds{15}},
      {"a child that ended",
       {selfupdate_test::kChild},
       su::ChildStatus::Kind::exited,
       {},
       "RolledBack 'probe child died' fenced=false",
       {"spawn tamctl.AppImage"},
       seconds{15}},
      {"a child that is gone",
       {selfupdate_test::kChild},
       su::ChildStatus::Kind::gone,
       {},
       "RolledBack 'probe child died' fenced=false",
       {"spawn tamctl.AppImage"},
       seconds{15}},
      {"a ping of another version only",
       {selfupdate_test::kChild},
       su::ChildStatus::Kind::running,
       {other_version},
       "RolledBack 'probe health timeout' fenced=false",
       {"spawn tamctl.AppImage", "terminate 4242 own same-nonce"},
       seconds{15}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case ends rolled back, so the staged journal and its sidecars are written again first.
    r_.write_journal(staged_);
    r_.write_sidecars();
    processes_ = ScriptedProcesses();
    processes_.identities = c.identities;
    processes_.child_status = {c.status, 0};
    control_.pings = c.pings;
    control_.events.clear();
    control_.on_ping_wait = nullptr;
    // The child's commit claim lands while the parent waits for a ping. With the "handoff" gate
    // already held by another process, the parent sends no terminate.
    if (c.gate_elsewhere) control_.on_ping_wait = [&] { child_commits("probing"); };
    // The stepped clock is reset per case so the elapsed check measures only this run. A full
    // probe window reads 15 s; the uninspectable child is killed at once, at 0 s.
    clock_.now = {};
    const std::string outcome = shown(run(), r_.root);
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(processes_.calls, c.calls);
    EXPECT_EQ(std::chrono::duration_cast<seconds>(clock_.now), c.elapsed);
    // Rolled back to the source with the reason: the lock still held, the
    // pointer never on the target, the gates and export gone.
    const sr::SelfUpdateJournal journal = journal_on_disk();
    EXPECT_EQ(journal.state, "rolled_back");
    EXPECT_NE(journal.failure_reason, std::nullopt);
    // The recorded failure reason must be the same text the outcome shows in quotes.
    EXPECT_NE(outcome.find("'" + journal.failure_reason.value_or("?") + "'"), std::string::npos);
    EXPECT_TRUE(lock_.has_value());
    // No event may ever have put the target on the pointer before the rollback.
    for (const auto& event : control_.events) EXPECT_NE(event, "pointer target source");
    EXPECT_EQ(control_.events.back(), "rollback_finished");
    // A gate's lock file stays once a gate was claimed; the gates go.
    std::vector<std::string> names = r_.names();
    // Gate lock files may remain and are ignored. Every other name must be one of these four, so
    // the gates and the export were removed.
    std::erase_if(names, [](const std::string& name) { return name.ends_with(".json.lock"); });
    EXPECT_EQ(names, (std::vector<std::string>{"current-generation.json", "installs", "owner.lock",
                                               "self-update-journal.json"}));
  }
}

TEST_F(ParentHandoff, APingThatIsNotTheChildsIsPassedOverUntilTheChildsComes) {
  const ChildControl::PingOf other_pid = [](HealthPing p) {
    p.pid += 1;
    return p;
  };
  // The first ping carries another pid and is ignored. The second wait yields no ping, and the
  // third brings the echo, so the probe carries on to the drain.
  control_.pings = {other_pid, std::nullopt, kEcho};
  control_.drains = false;
  EXPECT_EQ(shown(run(), r_.root), "RolledBack 'admission drain timeout' fenced=true");
  EXPECT_EQ(control_.events.front(), "journal probing");
  EXPECT_EQ(control_.events[1], "drain 45s");
}

TEST_F(ParentHandoff, AChildThatProvesItselfCommitsAfterThePointerAndTheLockAreHandedOver) {
  // Runs when the discovery record is withdrawn, the last step the event list shows before the
  // lock goes.
  control_.on_withdraw = [&] {
    // The lock is still the parent's until the discovery record is gone.
    EXPECT_TRUE(lock_.has_value());
  };
  control_.proof = [&](const sr::ExpectedActivation& expected, nanoseconds now) -> std::optional<ActivationProof> {
    // Before 20 s the proof says "stabilizing", which does not settle the hand-off; from 20 s on
    // it says "activation_complete" and the parent commits.
    if (now < seconds{20}) return proof_for(expected, "stabilizing");
    return proof_for(expected, "activation_complete");
  };
  EXPECT_EQ(shown(run(), r_.root), "Committed handoff_pending");
  // This order is required: probing, drain, pointer to the target, handoff_pending, then withdraw.
  EXPECT_EQ(control_.events, (std::vector<std::string>{"journal probing", "drain 45s", "pointer target source",
                                                       "journal handoff_pending", "withdraw"}));
  EXPECT_EQ(journal_on_disk().state, "handoff_pending");
  EXPECT_EQ(r_.text("current-generation.json"),
            fmt::format(R"({{"schema":1,"active":{{"generation_path":"{}","build_identity":"{}"}},)"
                        R"("last_known_good":{{"generation_path":"{}","build_identity":"{}"}}}})",
                        r_.target, r_.target_identity, r_.source, r_.source_identity));
  // The slot is empty and the lock can be taken by another.
  EXPECT_FALSE(lock_.has_value());
  // With lock_ emptied, the lock file is free to another owner.
  EXPECT_TRUE(launcher_core::owner_state::acquire_owner_lock(selfupdate_test::posix(), r_.root));
  // A committed hand-off never signals the child.
  EXPECT_EQ(processes_.calls, std::vector<std::string>{"spawn tamctl.AppImage"});
}

TEST_F(ParentHandoff, AProofFromAnotherProcessAtTheChildsPidStrandsTheHandoff) {
  // The second identity lookup finds another process at pid 4242. The proof is valid, but it
  // cannot be tied to the child, so the hand-off is stranded without any signal.
  processes_.identities = {selfupdate_test::kChild, kOther};
  control_.proof = [](const sr::ExpectedActivation& expected, nanoseconds) {
    return std::optional(proof_for(expected, "activation_complete"));
  };
  EXPECT_EQ(shown(run(), r_.root), "Stranded 'activation proof valid but the prepared process identity changed'");
  EXPECT_EQ(processes_.calls, std::vector<std::string>{"spawn tamctl.AppImage"});
}

// After the release and activation windows the "handoff" gate decides:
// won, the parent ends the child (unless the journal shows its commit and
// it proves it); lost to the child's commit, the "finalize" gate decides.
TEST_F(ParentHandoff, WithoutASettledProofInTimeTheHandoffGateDecides) {
  const struct {
    const char* what;
    std::function<void(ParentHandoff&)> at_release;
    std::function<std::optional<ActivationProof>(const sr::ExpectedActivation&, nanoseconds)> proof;
    std::string outcome;
    std::vector<std::string> calls;
  } cases[] = {
      {"a child that never proves itself is ended",
       [](ParentHandoff&) {},
       nullptr,
       "RollbackRequired 'post-release activation timeout' signalled=true handoff_pending",
       {"spawn tamctl.AppImage", "terminate 4242 own same-nonce"}},
      {"a proof that only ever says stabilizing is no proof",
       [](ParentHandoff&) {},
       [](const sr::ExpectedActivation& e, nanoseconds) { return std::optional(proof_for(e, "stabilizing")); },
       "RollbackRequired 'post-release activation timeout' signalled=true handoff_pending",
       {"spawn tamctl.AppImage", "terminate 4242 own same-nonce"}},
      {"a child whose commit is on record and proves it after the window wins",
       [](ParentHandoff& t) {
         sr::SelfUpdateJournal journal = t.journal_on_disk();
         journal.state = "activation_complete";
         t.r_.write_journal(journal);
       },
       [](const sr::ExpectedActivation& e, nanoseconds now) -> std::optional<ActivationProof> {
         // No proof before 105 s, so the window passes and the gate is arbitrated before the proof
         // arrives.
         if (now < seconds{105}) return std::nullopt;
         return proof_for(e, "activation_complete");
       },
       "Committed handoff_pending",
       {"spawn tamctl.AppImage"}},
      {"a committed child that serves no proof loses the finalize gate to nobody and is ended",
       [](ParentHandoff& t) { t.child_commits("activation_complete"); },
       nullptr,
       "RollbackRequired 'post-commit supervision revoked the proof-less commit' signalled=true handoff_pending",
       {"spawn tamctl.AppImage", "terminate 4242 own same-nonce"}},
      {"a committed child that moved on before the finalize gate",
       [](ParentHandoff& t) { t.child_commits("stabilizing"); },
       nullptr,
       "Stranded 'commit superseded during finalize arbitration; no signal sent'",
       {"spawn tamctl.AppImage"}},
      {"a committed child that holds the finalize gate",
       [](ParentHandoff& t) {
         // The child commits and then also takes the "finalize" gate itself, so the parent loses
         // finalize arbitration and sends nothing.
         t.child_commits("activation_complete");
         const sr::SelfUpdateJournal journal = t.journal_on_disk();
         auto won = sr::finalize_gate_claim(t.io(), t.r_.layout, journal.operation_id,
                                            {kChildPid, selfupdate_test::kChild, *journal.nonce});
         ASSERT_TRUE(won && *won);
       },
       nullptr,
       "Stranded 'activation commit won the gate but serves no valid proof; finalize arbitration lost'",
       {"spawn tamctl.AppImage"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The previous case handed the lock off or lost it. It is reset and SetUp runs again to retake
    // it and rewrite the pointer and staged journal.
    lock_.reset();
    ParentHandoff::SetUp();
    processes_ = ScriptedProcesses();
    control_.events.clear();
    control_.pings = {kEcho};
    // at_release captures c by reference and runs at withdraw, after the lock has been passed on.
    // Its journal changes therefore happen as if made by the child after release.
    control_.on_withdraw = [&] { c.at_release(*this); };
    control_.proof = c.proof;
    clock_.now = {};
    EXPECT_EQ(shown(run(), r_.root), c.outcome);
    EXPECT_EQ(processes_.calls, c.calls);
    // Every case runs past the release and activation windows, at least 105 s, before the gate
    // decides.
    EXPECT_GE(clock_.now, seconds{105});
    // Whatever the outcome, the parent no longer holds the lock once it has released it.
    EXPECT_FALSE(lock_.has_value());
    (void)sr::operation_sidecars_remove(selfupdate_test::posix(), r_.layout, staged_.operation_id);
  }
}

}  // namespace
