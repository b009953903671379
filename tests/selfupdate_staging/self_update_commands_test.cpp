// The owner's two self-update commands from request to answer: which trust
// and source a request's fixture asks for, which outcome of the check
// becomes which state word, and the apply's road to a staged generation,
// recovering an unsettled operation first.
#include "command_table/self_update_commands.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "crypto/sha256.hpp"
#include "launcher_generations/launcher_generation_fixture.hpp"
#include "openssl_signer.hpp"
#include "platform/testing/fixed_random.hpp"
#include "selfupdate_handoff/handoff_doubles.hpp"
#include "selfupdate_records/launcher_release_floors.hpp"
#include "selfupdate_records/store_test_support.hpp"
#include "selfupdate_staging/apply_self_update_command.hpp"
#include "selfupdate_staging/launcher_release_fixture.hpp"
#include "selfupdate_staging/self_update_check_command.hpp"
#include "support/io_outcome.hpp"
#include "support/real_services.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace su = launcher_core::selfupdate_staging;
namespace sr = launcher_core::selfupdate_records;
namespace protocol = launcher_core::protocol;
using launcher_core::catalog::SigningRole;
using selfupdate_test::posix;
using selfupdate_test::put_text;

// Renders a check answer as one line, the state word then the four fields, so each table case
// compares a single string and a mismatch shows every field at once.
std::string shown(const protocol::SelfUpdateCheckResponse& r) {
  // A present optional is printed through fmt and an empty one as "-", so a bool prints as true or
  // false, as in "enrolled=true required=-".
  auto opt = [](const auto& v) { return v ? fmt::format("{}", *v) : std::string("-"); };
  return fmt::format("{} current={} candidate={} enrolled={} required={}", launcher_core::json::word_of(r.state),
                     r.current_version, opt(r.candidate_version), opt(r.enrolled), opt(r.required));
}

class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The running build: generation 1.2.3 under tmp/source, which the pointer written next names,
    // so every check and apply starts from current=1.2.3.
    source_identity_ = generation_test::make_generation(tmp_ / "source", {{"tamctl.AppImage", "1.2.3"}}, "1.2.3");
    ASSERT_TRUE(sr::generation_pointer_write(posix(), layout(), {tmp_ / "source", source_identity_}));
    // The checker state gives this machine a roll of 0.5; the case that lowers the release's
    // rollout_fraction to 0.25 answers enrolled=false, while the unchanged release answers
    // enrolled=true.
    put_text(root() + "/update-checker.json", R"({"schema":1,"machine_roll":0.5})");
    // The candidate build is 1.3.0. It is packed to a tarball and copied into the overlay, where
    // the fixture's source dir points.
    target_identity_ = generation_test::make_generation(tmp_ / "target", {{"tamctl.AppImage", "1.3.0"}}, "1.3.0");
    generation_test::pack(tmp_ / "target", tmp_ / "target.tgz");
    const std::string payload = tamctl_test::read_text(tmp_ / "target.tgz");
    generation_test::write_file(tmp_ / "overlay/live/launcher/linux/tamctl.tar.gz", payload);
    // The release's first platform is made to describe exactly the packed bytes: their build
    // identity, SHA-256 and size.
    release_.platforms[0].build_identity = target_identity_;
    release_.platforms[0].sha256 = launcher_core::crypto::sha256_hex(payload);
    release_.platforms[0].size = payload.size();
    // Publishing comes after release_ is complete, so the sidecar signs the final JSON.
    publish();
    // The owner lock is taken once and kept in lock_. Tests hand it to slot_ by copying it in
    // before an apply, and reset slot_ to run without it.
    auto lock = launcher_core::owner_state::acquire_owner_lock(posix(), root());
    ASSERT_TRUE(lock) << lock.error().display();
    lock_ = std::move(*lock);
  }

  [[nodiscard]] std::string root() const { return tmp_ / "root"; }
  [[nodiscard]] sr::SelfUpdateLayout layout() const { return sr::SelfUpdateLayout::of_root(root()); }

  // Writes the release and its signature where the fixture names them.
  void publish() const {
    put_text(tmp_ / "release.json", release_.json());
    put_text(tmp_ / "release.json.sig", signer_.sidecar(SigningRole::launcher, release_.json()));
  }
  // Points the request at the published release and its sidecar, trusts the fixture key id with
  // this signer's public key, and uses the overlay dir as the download source.
  [[nodiscard]] protocol::DevManifestFixture fixture() const {
    return {tmp_ / "release.json", tmp_ / "release.json.sig", std::string(catalog_test::kFixtureKeyId),
            signer_.public_key_hex(), tmp_ / "overlay"};
  }

  // Real services except files, clock and random, which are the test's own. clock_ and random_ are
  // mutable only so this const method can pass their addresses. Trust defaults to dev.
  [[nodiscard]] su::SelfUpdateCommandRun run(su::TrustMode mode = su::TrustMode::dev) const {
    return su::SelfUpdateCommandRun{
        .services = tamctl_test::real_services_with({.files = &posix(), .clock = &clock_, .random = &random_}),
        .http = http_,
        .layout = layout(),
        .mode = mode,
        .default_origin = "https://releases.tamselgames.com",
        .pid = 4242};
  }

  std::string check(const std::optional<protocol::DevManifestFixture>& fixture,
                    su::TrustMode mode = su::TrustMode::dev) const {
    // The request carries no first field and only the fixture. The result is either the rendered
    // answer or the error's display text.
    auto answer = su::self_update_check_answer(run(mode), {std::nullopt, fixture});
    return answer ? shown(*answer) : answer.error().display();
  }

  // The apply of `request`: its answer word and restart flag, "staged op"
  // for a staged generation, or the failure.
  std::string apply(const protocol::ApplySelfUpdateRequest& request, su::TrustMode mode = su::TrustMode::dev) {
    // The result is either an ApplyStaged, meaning a generation was staged and awaits hand-off, or
    // a direct response when there is nothing to stage.
    auto progress = su::apply_self_update_to_staged(run(mode), request, slot_, *authority_, state_.get());
    if (!progress) return tamctl_test::with_d(progress.error().display(), tmp_.path());
    if (const auto* staged = std::get_if<su::ApplyStaged>(&*progress)) {
      return "staged " + staged->journal.operation_id;
    }
    const auto& answered = std::get<protocol::ApplySelfUpdateResponse>(*progress);
    return fmt::format("{} {}", launcher_core::json::word_of(answered.state), answered.restart_required);
  }
  // 1 when the authority is fenced once the apply's reply is written.
  [[nodiscard]] int fenced() {
    authority_->reply_written(launcher_core::command_table::ApplySelfUpdate::name);
    return authority_->held() ? 0 : 1;
  }
  // The op id and the fixture; the request's other two fields stay empty.
  [[nodiscard]] protocol::ApplySelfUpdateRequest request(std::string op) const {
    return {std::move(op), fixture(), std::nullopt, std::nullopt};
  }

  tamctl_test::TempDir tmp_;
  std::string source_identity_;
  std::string target_identity_;
  release_test::LauncherRelease release_;
  catalog_test::OpensslSigner signer_;
  // Mutable because run() is const yet hands out non-const pointers to these doubles.
  mutable platform::ManualClock clock_;
  mutable platform::FixedRandom random_;
  launcher_core::network::HttpClientSettings http_;
  launcher_core::owner_state::OwnerLock lock_;
  // Starts empty; a test that applies must first copy lock_ in, or the apply fails with a lock
  // error.
  launcher_core::owner_state::OwnerLockSlot slot_;
  // The owner's authority, made afresh where a test counts its fence.
  std::shared_ptr<launcher_core::owner_state::AuthorityState> authority_ =
      std::make_shared<launcher_core::owner_state::AuthorityState>(std::weak_ptr<platform::FileLock>{});
  // Shared owner state whose live_instances the apply reads when it writes the supervision file.
  std::shared_ptr<launcher_core::owner_state::SharedOwnerState> state_ =
      std::make_shared<launcher_core::owner_state::SharedOwnerState>(
          launcher_core::owner_state::OwnerState(std::string("e")));
};

TEST_F(Commands, TheCheckAnswersAStateWord) {
  // Argument errors share this prefix and differ only in the reason after it.
  const std::string refused = "invalid argument for 'self_update_check': ";
  const struct {
    const char* what;
    std::function<void(release_test::LauncherRelease&, std::optional<protocol::DevManifestFixture>&)> change;
    su::TrustMode mode;
    std::string answer;
  } cases[] = {
      {"another build", [](auto&, auto&) {}, su::TrustMode::dev,
       "update-available current=1.2.3 candidate=1.3.0 enrolled=true required=false"},
      {"the running build", [&](auto& r, auto&) { r.platforms[0].build_identity = source_identity_; },
       su::TrustMode::dev, "up-to-date current=1.2.3 candidate=- enrolled=true required=-"},
      {"an older release", [](auto& r, auto&) { r.version = "1.2.0"; }, su::TrustMode::dev,
       "up-to-date current=1.2.3 candidate=- enrolled=true required=-"},
      {"a machine not enrolled", [](auto& r, auto&) { r.rollout_fraction = 0.25; }, su::TrustMode::dev,
       "up-to-date current=1.2.3 candidate=1.3.0 enrolled=false required=-"},
      {"a release signed by another key",
       [](auto&, auto& f) { f->public_key_hex = catalog_test::OpensslSigner().public_key_hex(); }, su::TrustMode::dev,
       "check-failed current=1.2.3 candidate=- enrolled=- required=-"},
      {"no pointer", [&](auto&, auto&) { fs::remove(root() + "/current-generation.json"); }, su::TrustMode::dev,
       "skipped-dev-run current=0.1.28 candidate=- enrolled=- required=-"},
      {"a fixture key in production", [](auto&, auto&) {}, su::TrustMode::production,
       refused + "fixture trust anchors are dev-only; refused in production mode"},
      {"a fixture in production", [](auto&, auto& f) { f->key_id.reset(), f->public_key_hex.reset(); },
       su::TrustMode::production, refused + "fixture manifest input is dev-only; refused in production mode"},
      {"half a key", [](auto&, auto& f) { f->key_id.reset(); }, su::TrustMode::dev,
       refused + "key_id and public_key_hex must be supplied together or not at all"},
      {"no signature path", [](auto&, auto& f) { f->sig_path.clear(); }, su::TrustMode::dev,
       refused + "self-update fixture requires manifest_sig_path"},
  };
  // Snapshots of the release and pointer file, so each case starts from the same state whatever
  // the previous case changed or removed.
  const release_test::LauncherRelease original = release_;
  const std::string pointer = tamctl_test::read_text(root() + "/current-generation.json");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    release_ = original;
    put_text(root() + "/current-generation.json", pointer);
    // A fresh fixture per case, since some cases reset its key fields or clear its sig_path.
    std::optional<protocol::DevManifestFixture> f = fixture();
    c.change(release_, f);
    // Republishing after the change keeps the signature valid for the altered release. Only the
    // key-swap case then fails verification.
    publish();
    EXPECT_EQ(check(f, c.mode), c.answer);
  }
  // No check writes anything new under the root: no journal, no staging dir, only the three files
  // that were there before.
  EXPECT_EQ(selfupdate_test::entries(root()),
            (std::vector<std::string>{"current-generation.json", "owner.lock", "update-checker.json"}));
}

TEST_F(Commands, TheApplyStagesTheGenerationAndExportsTheRunningClients) {
  {
    // Two live instances: "a" is running, "b" is a copy of it marked starting. The expected
    // supervision file lists only "a".
    auto held = state_->lock();
    launcher_core::instances::InstanceRecord running;
    running.pid = 31;
    running.game = "tamsel";
    running.channel = "live";
    running.profile = "default";
    running.status = "running";
    // The start time is above the 32-bit range. The expected JSON carries it digit for digit as
    // 9000000000000000001.
    running.set_identity(launcher_core::instances::ProcessIdentity{9'000'000'000'000'000'001u, "boot-1"});
    held->live_instances["a"] = running;
    launcher_core::instances::InstanceRecord starting = running;
    starting.status = "starting";
    held->live_instances["b"] = starting;
  }
  slot_.lock = lock_;
  EXPECT_EQ(apply(request("op-1")), "staged op-1");
  EXPECT_EQ(tamctl_test::read_text(root() + "/self-update-supervision.op-1.json"),
            R"({"schema":1,"operation_id":"op-1","children":[{"game":"tamsel","channel":"live","profile":"default",)"
            R"("pid":31,"process_start_time_nanos":9000000000000000001,"boot_identity":"boot-1"}]})");
  // Index 0 reads the journal slot; staging leaves its state at "staged".
  EXPECT_EQ(sr::journal_read(posix(), layout(), 0).value()->state, "staged");
  // Staging alone does not fence the authority; only outcomes of the hand-off do, as the next test
  // counts.
  EXPECT_EQ(fenced(), 0);

  // A second apply finds the first one staged: it is rolled back, then the
  // update is staged again under the new operation, over the generation
  // placed before.
  EXPECT_EQ(apply(request("op-2")), "staged op-2");
  // The rollback of op-1 removes its supervision file, and op-2 writes its own.
  EXPECT_FALSE(fs::exists(root() + "/self-update-supervision.op-1.json"));
  EXPECT_TRUE(fs::exists(root() + "/self-update-supervision.op-2.json"));
  EXPECT_EQ(sr::journal_read(posix(), layout(), 0).value()->operation_id, "op-2");

  // Without the owner's lock nothing is recovered.
  slot_.lock.reset();
  EXPECT_EQ(apply(request("op-3")), "lock error: handoff control holds no lock");
  // The failed apply left the journal as op-2 staged it.
  EXPECT_EQ(sr::journal_read(posix(), layout(), 0).value()->operation_id, "op-2");
}

TEST_F(Commands, TheApplyAnswersWithoutStagingWhenThereIsNothingToDo) {
  slot_.lock = lock_;
  // Production mode refuses a fixture before any check or staging runs.
  EXPECT_EQ(apply(request("op-1"), su::TrustMode::production),
            "invalid argument for 'apply_self_update': fixture manifest input is dev-only; refused in production mode");

  // A release naming the running build answers up-to-date with restart_required false.
  release_.platforms[0].build_identity = source_identity_;
  publish();
  EXPECT_EQ(apply(request("op-1")), "up-to-date false");
  release_.platforms[0].build_identity = target_identity_;
  // A lower version is up-to-date even with a different identity.
  release_.version = "1.2.0";
  publish();
  EXPECT_EQ(apply(request("op-1")), "up-to-date false");
  // Neither up-to-date answer wrote a journal or created a staging dir.
  EXPECT_FALSE(fs::exists(root() + "/self-update-journal.json"));
  EXPECT_FALSE(fs::exists(root() + "/staging"));

  // A failed check is the apply's error.
  put_text(tmp_ / "release.json.sig", "{}");
  // Only the prefix is compared, as the rest of the message is not fixed here.
  EXPECT_TRUE(apply(request("op-1")).starts_with("verification mismatch for 'launcher-manifest'"));

  fs::remove(root() + "/current-generation.json");
  // With no pointer the apply answers skipped-dev-run, as the check does, and still writes no
  // journal.
  EXPECT_EQ(apply(request("op-1")), "skipped-dev-run false");
  EXPECT_FALSE(fs::exists(root() + "/self-update-journal.json"));
}

// What the apply makes of each way its hand-off ends: the answer, whether
// it fences the owner, the floor of the channel, and the rollback it does
// itself under the lock taken again.
TEST_F(Commands, TheHandOffsOutcomeBecomesTheApplysAnswer) {
  using namespace handoff_test;
  // A proof callback that always returns a completed activation proof for whatever activation is
  // expected.
  const auto complete = [](const sr::ExpectedActivation& e, nanoseconds) {
    return std::optional(proof_for(e, "activation_complete"));
  };
  // Filled by the last case's proof callback when it takes the owner lock, so that the later
  // relock finds the lock held elsewhere; reset before each case.
  std::optional<launcher_core::owner_state::OwnerLock> taken_by_another;
  const struct {
    const char* what;
    std::function<void(ScriptedProcesses&, ChildControl&)> arrange;
    std::string answer;
    int fenced;
    std::string journal;  // its state and failure reason afterwards
    bool lock_held;       // the slot holds a lock afterwards
  } cases[] = {
      {"the child proves itself", [&](ScriptedProcesses&, ChildControl& c) { c.proof = complete; }, "applying true", 1,
       "handoff_pending -", false},
      {"no ping: rolled back, the owner serves on", [](ScriptedProcesses&, ChildControl& c) { c.pings.clear(); },
       "rolled-back false", 0, "rolled_back probe health timeout", true},
      {"no drain: rolled back with admissions fenced", [](ScriptedProcesses&, ChildControl& c) { c.drains = false; },
       "rolled-back true", 1, "rolled_back admission drain timeout", true},
      {"a proof from another process: stranded",
       [&](ScriptedProcesses& p, ChildControl& c) {
         // The scripted processes report kChild first and then kOther. The proof is valid, but the
         // identity prepared for the child no longer matches, so the hand-off is stranded.
         p.identities = {selfupdate_test::kChild, kOther};
         c.proof = complete;
       },
       "conflict: self-update stranded: activation proof valid but the prepared process identity changed", 1,
       "handoff_pending -", false},
      {"no proof in time: rolled back under the lock taken again", [](ScriptedProcesses&, ChildControl&) {},
       "rolled-back true", 1, "rolled_back post-release activation timeout", true},
      {"a spawn that fails: an error, the owner serves on",
       [](ScriptedProcesses& p, ChildControl&) { p.spawn_fails = true; }, "io error: self-update probe spawn failed", 0,
       "staged -", true},
      {"a lock that cannot be given up: an error, the owner drained and fenced",
       [&](ScriptedProcesses&, ChildControl&) {
         // A lock with a path but an empty handle: releasing it fails with "no lock handle" after
         // admissions were drained, so the owner ends fenced.
         slot_.lock = launcher_core::owner_state::OwnerLock{root() + "/owner.lock", {}};
       },
       "io error: owner lock release failed: no lock handle", 1, "handoff_pending -", true},
      {"no proof in time and the lock held elsewhere",
       [&](ScriptedProcesses&, ChildControl& c) {
         // On its first call this takes the freed owner lock for another holder, then never
         // proves. The timeout rollback cannot retake the lock and ends in conflict.
         c.proof = [&](const sr::ExpectedActivation&, nanoseconds) -> std::optional<ActivationProof> {
           if (!taken_by_another) {
             auto lock = launcher_core::owner_state::acquire_owner_lock(posix(), root());
             if (lock) taken_by_another = std::move(*lock);
           }
           return std::nullopt;
         };
       },
       "conflict: post-handoff rollback blocked: lock held after post-release activation timeout", 1,
       "handoff_pending -", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    taken_by_another.reset();
    // A fresh authority per case, so fenced() counts only this case's outcome. Journal, floors and
    // pointer are reset so each apply stages from scratch.
    authority_ = std::make_shared<launcher_core::owner_state::AuthorityState>(std::weak_ptr<platform::FileLock>{});
    fs::remove(root() + "/self-update-journal.json");
    fs::remove(root() + "/launcher-release-floors.json");
    ASSERT_TRUE(sr::generation_pointer_write(posix(), layout(), {tmp_ / "source", source_identity_}));
    slot_.lock = lock_;
    auto progress = su::apply_self_update_to_staged(run(), request("op-1"), slot_, *authority_, state_.get());
    // Every case must reach a staged generation; the differences start at the hand-off.
    ASSERT_TRUE(progress && std::holds_alternative<su::ApplyStaged>(*progress));
    SteppedClock clock;
    ScriptedProcesses processes;
    ChildControl control(clock);
    // One echo ping by default; the no-ping case clears it.
    control.pings = {kEcho};
    c.arrange(processes, control);
    su::SelfUpdateCommandRun with_quick_relock = run();
    // Short relock timeouts keep the cases that end by retaking, or failing to retake, the lock
    // quick.
    with_quick_relock.timeouts.relock = {milliseconds{50}, milliseconds{1}};
    auto answered =
        su::apply_staged_handoff(with_quick_relock, std::get<su::ApplyStaged>(*progress),
                                 {with_quick_relock.services, processes, clock, control}, slot_, *authority_);
    EXPECT_EQ(answered ? fmt::format("{} {}", launcher_core::json::word_of(answered->state), answered->restart_required)
                       : answered.error().display(),
              c.answer);
    // 1 when the authority no longer holds after the reply is written. The two cases that answer
    // rolled-back false or fail to spawn leave it held.
    EXPECT_EQ(fenced(), c.fenced);
    const auto journal = sr::journal_read(posix(), layout(), 0).value();
    EXPECT_EQ(journal->state + " " + journal->failure_reason.value_or("-"), c.journal);
    // A committed or stranded hand-off leaves the slot without a lock; rollbacks and the spawn
    // failure leave or restore it.
    EXPECT_EQ(slot_.lock.has_value(), c.lock_held);
    // Only a commit raises the channel's floor, to the release's sequence.
    EXPECT_EQ(fs::exists(root() + "/launcher-release-floors.json"), c.answer == "applying true");
    if (c.answer == "applying true") {
      EXPECT_EQ(tamctl_test::read_text(root() + "/launcher-release-floors.json"),
                R"({"schema":1,"floors":{"live":7}})");
    }
  }
  // Without the owner's lock there is no hand-off.
  slot_.lock.reset();
  SteppedClock clock;
  ScriptedProcesses processes;
  ChildControl control(clock);
  // An empty journal with sequence 7 is enough, since the missing lock is refused first. No
  // process is started, as the empty calls list shows.
  EXPECT_EQ(su::apply_staged_handoff(run(), su::ApplyStaged{sr::SelfUpdateJournal{}, 7},
                                     {run().services, processes, clock, control}, slot_, *authority_)
                .error()
                .display(),
            "lock error: handoff control holds no lock");
  EXPECT_TRUE(processes.calls.empty());
}

TEST_F(Commands, ACommitNeverLowersTheChannelsFloor) {
  using namespace handoff_test;
  // Existing floors: live at 6, beta at 40. Beta must come through untouched.
  ASSERT_TRUE(sr::launcher_release_floors_write(posix(), layout(), {1, {{"live", 6}, {"beta", 40}}}));
  slot_.lock = lock_;
  auto progress = su::apply_self_update_to_staged(run(), request("op-1"), slot_, *authority_, state_.get());
  ASSERT_TRUE(progress && std::holds_alternative<su::ApplyStaged>(*progress));
  auto staged = std::get<su::ApplyStaged>(*progress);
  // Commit sequence 7, then 3. The floor rises from 6 to 7 and stays 7 when 3 commits, giving
  // live:7 and beta:40.
  for (const std::uint64_t sequence : {7u, 3u}) {
    SteppedClock clock;
    ScriptedProcesses processes;
    ChildControl control(clock);
    control.pings = {kEcho};
    control.proof = [](const sr::ExpectedActivation& e, nanoseconds) {
      return std::optional(proof_for(e, "activation_complete"));
    };
    staged.release_sequence = sequence;
    // The first commit moves the journal past staged, so it is rewritten to its staged form before
    // each round.
    sr::SelfUpdateJournal rewound = staged.journal;  // staged again for the next round
    ASSERT_TRUE(sr::journal_write(posix(), layout(), rewound));
    // A commit leaves the slot without a lock, so each round hands it lock_ again.
    slot_.lock = lock_;
    auto answered =
        su::apply_staged_handoff(run(), staged, {run().services, processes, clock, control}, slot_, *authority_);
    ASSERT_TRUE(answered) << answered.error().display();
  }
  EXPECT_EQ(tamctl_test::read_text(root() + "/launcher-release-floors.json"),
            R"({"schema":1,"floors":{"beta":40,"live":7}})");
}

}  // namespace
