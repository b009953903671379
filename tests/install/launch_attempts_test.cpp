// Launch attempts and the crash-loop quarantine over a channel with two
// placed generations: the crash table with the time given by the test, the
// fallback to the previous good generation, and a fallback that no longer
// verifies.
#include "install/launch_attempts.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "install/activation_store.hpp"
#include "platform/random_source.hpp"
#include "platform/testing/fault_file_system.hpp"
#include "platform/testing/fixed_random.hpp"
#include "support/installed_channel.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace lc = launcher_core;
using lc::install::ActivationRecord;
using lc::install::CrashCounted;
using lc::install::CrashIgnored;
using lc::install::CrashOutcome;
using lc::install::CrashQuarantined;
using lc::install::GenerationRef;
using lc::protocol::CoreError;
using tamctl_test::read_text;

// tamsel/live with generation 1 (release 10) and generation 2 (release 11)
// placed; 2 is active and known good, 1 the previous good.
struct TwoGenerations {
  // Members initialize in declaration order, so tmp must come first: installs, record_path and
  // both generations are built from it before the store opens.
  tamctl_test::TempDir tmp;
  std::string installs = tmp / "installs";
  std::string record_path = installs + "/tamsel/live/activation.json";
  // The two generations hold different file contents and are placed with release 10 as generation
  // 1 and release 11 as generation 2; later expectations pair each digest with these numbers.
  GenerationRef g1 = tamctl_test::place_fixture_generation(installs, "tamsel", "live", 10,
                                                           {{"game.jar", "one"}, {"lib/a.jar", "A1"}}, 1);
  GenerationRef g2 = tamctl_test::place_fixture_generation(installs, "tamsel", "live", 11,
                                                           {{"game.jar", "two"}, {"lib/a.jar", "A2"}}, 2);
  // Opened only after both generations are on disk, because members initialize in order; crash
  // times reach the store through record_crash's own argument rather than through this clock.
  lc::install::InstallStore store =
      lc::install::install_store_open(installs, platform::posix_file_system(), platform::system_clock());

  // The fixture record makes g2 active and known good with g1 as the fallback target, so a
  // quarantine of g2 has somewhere to go.
  TwoGenerations() {
    ActivationRecord record;
    record.active = g2;
    record.previous_good = g1;
    record.known_good = g2;
    // This attempt of instance inst-1, with nonce n-1, is present in every test, which is why the
    // attempt counts below are one more than the attempts a test begins itself.
    record.pending_attempts = {{g2.digest, 2, "n-1", 0, "inst-1"}};
    record.generation = 2;
    tamctl_test::write_fixture_activation(installs, "tamsel", "live", record);
  }
  // A failed strict read records a nonfatal failure and yields a default record, so the test keeps
  // running and its field checks report the mismatch.
  ActivationRecord record() const {
    auto read = lc::install::read_activation_record_strict(store, "tamsel", "live");
    EXPECT_TRUE(read) << read.error().display();
    return read.value_or(ActivationRecord{});
  }
  // The crash names the generation by both digest and generation number, with the time supplied by
  // the caller; on error the test fails and the outcome falls back to CrashIgnored.
  CrashOutcome crash(const GenerationRef& ref, std::uint64_t now) const {
    auto outcome = lc::install::record_crash(store, "tamsel", "live", ref.digest, ref.generation, now);
    EXPECT_TRUE(outcome) << outcome.error().display();
    return outcome.value_or(CrashIgnored{});
  }
};

TEST(CrashLoop, ThreeCrashesWithinTheWindowQuarantineAndFallBackToThePreviousGood) {
  // The cases fix a 300-unit window and a limit of three crashes. At 1300 the cutoff is 1000, so
  // all three stamps count and the quarantine ends at 1300 + 300 = 1600. At 1301 the cutoff is
  // 1001, so the stamp at 1000 drops and only two count. At 299 the cutoff is clamped to 0 and the
  // end is 599. At the maximum time, adding 300 would wrap, so the end stays at UINT64_MAX.
  const struct {
    const char* label;
    std::vector<std::uint64_t> times;
    std::vector<CrashOutcome> outcomes;
  } cases[] = {
      {"1000, 1100, 1300: the cutoff 1000 keeps the first",
       {1000, 1100, 1300},
       {CrashCounted{1}, CrashCounted{2}, CrashQuarantined{1600}}},
      {"1000, 1100, 1301: the first is dropped",
       {1000, 1100, 1301},
       {CrashCounted{1}, CrashCounted{2}, CrashCounted{2}}},
      {"below 300 the cutoff is 0", {0, 1, 299}, {CrashCounted{1}, CrashCounted{2}, CrashQuarantined{599}}},
      {"near the end of time the quarantine saturates",
       {UINT64_MAX - 2, UINT64_MAX - 1, UINT64_MAX},
       {CrashCounted{1}, CrashCounted{2}, CrashQuarantined{UINT64_MAX}}},
  };
  // Each case gets a fresh channel so stamps from one case never fall inside another case's
  // window.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TwoGenerations ch;
    // The index is streamed so a failure names the crash whose outcome differed.
    for (std::size_t i = 0; i < c.times.size(); ++i) EXPECT_EQ(ch.crash(ch.g2, c.times[i]), c.outcomes[i]) << i;
    const ActivationRecord after = ch.record();
    // Below the limit nothing is rewritten: g2 stays active and the inst-1 attempt survives.
    if (!std::holds_alternative<CrashQuarantined>(c.outcomes.back())) {
      EXPECT_EQ(after.active, ch.g2);
      EXPECT_EQ(after.pending_attempts.size(), 1u);
      continue;
    }
    const std::uint64_t until = std::get<CrashQuarantined>(c.outcomes.back()).quarantined_until;
    // Quarantine clears every pending attempt and moves active, known good and previous good onto
    // g1.
    EXPECT_EQ(after.active, ch.g1) << "the previous good still verifies";
    EXPECT_EQ(after.known_good, ch.g1) << "known good no longer names the crashed generation";
    EXPECT_EQ(after.previous_good, ch.g1);
    EXPECT_TRUE(after.pending_attempts.empty());
    EXPECT_EQ(after.quarantine.at(ch.g2.digest).quarantined_until, until);
    // The quarantine end is exclusive: still quarantined one unit before it, free at it. At
    // UINT64_MAX there is no later time to probe.
    if (until != UINT64_MAX) {
      EXPECT_TRUE(lc::install::install_digest_quarantined(ch.store, "tamsel", "live", ch.g2.digest, until - 1));
      EXPECT_FALSE(lc::install::install_digest_quarantined(ch.store, "tamsel", "live", ch.g2.digest, until));
    }
    // Only the crashed digest is quarantined; the fallback is not.
    EXPECT_FALSE(lc::install::install_digest_quarantined(ch.store, "tamsel", "live", ch.g1.digest, c.times.back()));
  }
}

// In both cases the fallback cannot be used, so quarantine must clear every generation reference
// instead of activating g1.
TEST(CrashLoop, AFallbackThatNoLongerVerifiesLeavesNothingActive) {
  const struct {
    const char* label;
    bool damage_previous;
    bool previous_is_crashed;
  } cases[] = {
      {"a byte of the previous good changed", true, false},
      {"the previous good is the crashed generation", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TwoGenerations ch;
    if (c.damage_previous) {
      // Same length, different bytes, so only a content check can notice the change.
      std::ofstream(tamctl_test::generation_path(ch.installs, "tamsel", "live", ch.g1) + "/game.jar") << "ONE";
    }
    if (c.previous_is_crashed) {
      // Pointing previous_good at g2 makes the fallback target the generation being quarantined.
      ActivationRecord record = ch.record();
      record.previous_good = ch.g2;
      tamctl_test::write_fixture_activation(ch.installs, "tamsel", "live", record);
    }
    // Only the third crash's outcome matters here; 1002 + 300 gives the 1302 expected below.
    ch.crash(ch.g2, 1000);
    ch.crash(ch.g2, 1001);
    EXPECT_EQ(ch.crash(ch.g2, 1002), CrashOutcome(CrashQuarantined{1302}));
    const ActivationRecord after = ch.record();
    EXPECT_EQ(after.active, std::nullopt);
    EXPECT_EQ(after.previous_good, std::nullopt);
    EXPECT_EQ(after.known_good, std::nullopt);
    EXPECT_TRUE(after.pending_attempts.empty());
    // With nothing active, the lookup still succeeds and reports an empty generation rather than
    // an error.
    auto active = lc::install::install_active_generation(ch.store, "tamsel", "live");
    ASSERT_TRUE(active);
    EXPECT_EQ(*active, std::nullopt);
  }
}

TEST(CrashLoop, CrashesOfOtherGenerationsAreKeptAndThoseOfInactiveOnesIgnored) {
  TwoGenerations ch;
  ActivationRecord record = ch.record();
  // Stamps with generation 4 share g2's digest but not its generation number.
  record.quarantine[ch.g2.digest].crashes = {{4, 1000}, {4, 1050}};
  tamctl_test::write_fixture_activation(ch.installs, "tamsel", "live", record);
  // Both seeded stamps lie within 300 of 1100 yet the count is 1, so only stamps of the crashing
  // generation number count, while the others are kept in order.
  EXPECT_EQ(ch.crash(ch.g2, 1100), CrashOutcome(CrashCounted{1}));
  EXPECT_EQ(ch.record().quarantine.at(ch.g2.digest).crashes,
            (std::vector<lc::install::CrashStamp>{{4, 1000}, {4, 1050}, {2, 1100}}));

  // A byte snapshot of the record lets the test show that ignored crashes leave the file
  // untouched.
  const std::string before = read_text(ch.record_path);
  // g1 is not active, and g2's digest under generation 1 does not match the active pair, so both
  // crashes are ignored.
  EXPECT_EQ(ch.crash(ch.g1, 1200), CrashOutcome(CrashIgnored{}));
  EXPECT_EQ(ch.crash(GenerationRef{ch.g2.digest, 1}, 1200), CrashOutcome(CrashIgnored{}));
  EXPECT_EQ(read_text(ch.record_path), before) << "an ignored crash writes nothing";

  // The digest is checked before the lock is taken or any file read.
  std::ofstream(ch.record_path) << "{";
  // Upper-case hex is refused as well as a shortened digest and one with a non-hex first
  // character.
  std::string upper = ch.g2.digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The record file now holds an unparsable "{", so an InvalidArgument instead of a read error
  // shows that the digest was rejected before any file was read.
  for (const std::string& bad : {upper, ch.g2.digest.substr(1), std::string("g") + ch.g2.digest.substr(1)}) {
    auto refused = lc::install::record_crash(ch.store, "tamsel", "live", bad, 2, 1300);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              CoreError(CoreError::InvalidArgument{"install_update", "crash digest is not a manifest digest"}));
  }
  // A record that cannot be read (nor recovered) proves no digest safe.
  fs::remove(ch.installs + "/tamsel/live/activation.journal.json");
  // With the record corrupt and the journal gone, the query answers true even for g1 at time 0.
  EXPECT_TRUE(lc::install::install_digest_quarantined(ch.store, "tamsel", "live", ch.g1.digest, 0));
}

TEST(LaunchAttempts, BeginConfirmAndAbandon) {
  TwoGenerations ch;
  platform::FixedRandom random;
  // The begin calls need the channel lock held by the caller; one lock object serves the whole
  // block.
  const auto lock = lc::install::install_channel_lock(ch.store, "tamsel", "live");
  std::string first, second, other;
  {
    std::lock_guard held(*lock);
    // The call must name the exact active digest and generation; g1#1 against an active g2#2 is a
    // Conflict whose message names both pairs.
    auto stale = lc::install::begin_attempt_exact(ch.store, "tamsel", "live", ch.g1.digest, 1, 0, "inst-2", random);
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error(),
              CoreError(CoreError::Conflict{"active generation changed during launch of tamsel/live: expected " +
                                            ch.g1.digest + "#1, found " + ch.g2.digest + "#2"}));
    // first and second belong to the same instance inst-2; other belongs to inst-3.
    first = lc::install::begin_attempt_exact(ch.store, "tamsel", "live", ch.g2.digest, 2, 7, "inst-2", random).value();
    second = lc::install::begin_attempt_exact(ch.store, "tamsel", "live", ch.g2.digest, 2, 0, "inst-2", random).value();
    other = lc::install::begin_attempt_exact(ch.store, "tamsel", "live", ch.g2.digest, 2, 0, "inst-3", random).value();
  }
  // Nonces are 36-character UUID strings with the version digit at index 14.
  EXPECT_EQ(first.size(), 36u);
  EXPECT_EQ(first[14], '4') << "a version-4 UUID";
  // Two begins for one instance yield distinct nonces even from the same FixedRandom.
  EXPECT_NE(first, second);
  // One attempt per instance: the second replaced the first.
  EXPECT_EQ(ch.record().pending_attempts,
            (std::vector<lc::install::PendingAttempt>{{ch.g2.digest, 2, "n-1", 0, "inst-1"},
                                                      {ch.g2.digest, 2, second, 0, "inst-2"},
                                                      {ch.g2.digest, 2, other, 0, "inst-3"}}));
  // Lookup goes by nonce; the replaced nonce first no longer resolves to any instance.
  EXPECT_EQ(lc::install::install_pending_attempt_instance(ch.store, "tamsel", "live", second).value(), "inst-2");
  EXPECT_EQ(lc::install::install_pending_attempt_instance(ch.store, "tamsel", "live", first).value(), std::nullopt);

  // Confirming with a replaced nonce is rejected rather than treated as a no-op.
  auto wrong = lc::install::mark_good(ch.store, "tamsel", "live", first);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(),
            CoreError(CoreError::InvalidArgument{"install_update", "nonce does not match the pending attempt"}));
  // Confirming inst-3 sets known good to g2 and removes only that attempt, leaving inst-1 and
  // inst-2.
  ASSERT_TRUE(lc::install::mark_good(ch.store, "tamsel", "live", other));
  ActivationRecord after = ch.record();
  EXPECT_EQ(after.known_good, ch.g2);
  EXPECT_EQ(after.pending_attempts.size(), 2u) << "the others stay pending";

  ASSERT_TRUE(lc::install::install_abandon_attempt_locked(ch.store, "tamsel", "live", "inst-2"));
  ASSERT_TRUE(lc::install::install_abandon_attempt_locked(ch.store, "tamsel", "live", "inst-1"));
  // The journal is captured after the two real abandons, so the next comparison isolates the
  // unknown instance.
  const std::string journal = read_text(ch.installs + "/tamsel/live/activation.journal.json");
  // Abandoning an instance with no attempt still succeeds.
  ASSERT_TRUE(lc::install::install_abandon_attempt_locked(ch.store, "tamsel", "live", "inst-9"));
  EXPECT_EQ(read_text(ch.installs + "/tamsel/live/activation.journal.json"), journal) << "no attempt: no write";
  // After both abandons no attempt remains, so even a nonce that was once valid meets a different
  // error from the mismatch above.
  auto none = lc::install::mark_good(ch.store, "tamsel", "live", second);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(),
            CoreError(CoreError::InvalidArgument{"install_update", "no pending launch attempt to confirm"}));
}

TEST(LaunchAttempts, TheInstalledReleaseNamesItsGenerationsWithTheirSequences) {
  TwoGenerations ch;
  // Each InstalledRef carries digest, generation number and release sequence, read from the cached
  // manifest.
  auto release = lc::install::install_installed_release(ch.store, "tamsel", "live");
  ASSERT_TRUE(release);
  EXPECT_EQ(*release, (lc::install::InstalledRelease{lc::install::InstalledRef{ch.g2.digest, 2, 11},
                                                     lc::install::InstalledRef{ch.g1.digest, 1, 10},
                                                     lc::install::InstalledRef{ch.g2.digest, 2, 11}}));
  // A manifest that left the cache leaves the sequence unknown; one in the
  // dev area is found there.
  fs::remove(ch.installs + "/tamsel/live/manifests/" + ch.g1.digest + ".json");
  // A dev-area generation 3 with release 12, whose sequence is still found after it is made
  // active.
  const auto dev = tamctl_test::place_fixture_generation(ch.installs, "tamsel", "live", 12, {{"x", "y"}}, 3,
                                                         tamctl_test::FixtureArea::dev);
  ActivationRecord record = ch.record();
  record.active = dev;
  record.known_good = ch.g1;
  tamctl_test::write_fixture_activation(ch.installs, "tamsel", "live", record);
  // With g1's manifest removed from the cache, g1 keeps its digest and generation but its sequence
  // becomes unknown.
  EXPECT_EQ(lc::install::install_installed_release(ch.store, "tamsel", "live").value(),
            (lc::install::InstalledRelease{lc::install::InstalledRef{dev.digest, 3, 12},
                                           lc::install::InstalledRef{ch.g1.digest, 1, std::nullopt},
                                           lc::install::InstalledRef{ch.g1.digest, 1, std::nullopt}}));
  record.known_good.reset();
  tamctl_test::write_fixture_activation(ch.installs, "tamsel", "live", record);
  EXPECT_EQ(lc::install::install_installed_release(ch.store, "tamsel", "live")->known_good, std::nullopt);
  // A channel that was never installed yields an empty release, not an error.
  auto never = lc::install::install_installed_release(ch.store, "quon", "beta");
  ASSERT_TRUE(never);
  EXPECT_EQ(*never, lc::install::InstalledRelease{});
}

TEST(LaunchAttempts, BindingAnInstanceProvesTheGenerationAndTracksTheAttempt) {
  TwoGenerations ch;
  lc::owner_state::SharedOwnerState state{lc::owner_state::OwnerState{platform::system_random()}};
  // Binding resolves the active generation, returns its canonical path and records the instance's
  // attempt in the shared owner state.
  auto bound = lc::install::install_bind_instance_generation(ch.store, state, "tamsel", "live", "inst-5");
  ASSERT_TRUE(bound) << bound.error().display();
  EXPECT_EQ(bound->path, fs::canonical(tamctl_test::generation_path(ch.installs, "tamsel", "live", ch.g2)).string());
  EXPECT_EQ(state.lock()->pending_attempts().at("inst-5"),
            (lc::owner_state::BoundGeneration{"tamsel", "live", ch.g2.digest, 2, "inst-5"}));

  // Removing g2's bytes makes resolution fail verification; a channel with no record fails as
  // NotFound.
  fs::remove_all(tamctl_test::generation_path(ch.installs, "tamsel", "live", ch.g2));
  auto gone = lc::install::install_resolve_active_generation(ch.store, "tamsel", "live");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), CoreError(CoreError::Io{"generation bytes do not verify"}));
  auto never = lc::install::install_resolve_active_generation(ch.store, "quon", "beta");
  ASSERT_FALSE(never);
  EXPECT_EQ(never.error(), CoreError(CoreError::NotFound{"installed-generation", "quon/beta"}));
}

// From before the generation is resolved until the instance is bound to
// it, the launch holds every generation of its channel, so none it may
// bind is reclaimed in between; a launch that binds nothing holds nothing.
TEST(LaunchAttempts, ALaunchHoldsItsChannelWhileItResolvesAndNothingWhenItFails) {
  TwoGenerations ch;
  // Faults wrap the real file system so the hook below can run during the bind's file access.
  platform::FaultFileSystem faulty(platform::posix_file_system());
  const auto store = lc::install::install_store_open(ch.installs, faulty, platform::system_clock());
  lc::owner_state::SharedOwnerState state{lc::owner_state::OwnerState{platform::system_random()}};
  std::vector<bool> held_while_resolving;
  // The hook samples which generations the owner state holds while resolution is under way.
  faulty.before("", [&] {
    auto locked = state.lock();
    held_while_resolving = {locked->generation_in_use("tamsel", "live", ch.g1.digest, 1),
                            locked->generation_in_use("tamsel", "live", ch.g2.digest, 2),
                            locked->generation_in_use("quon", "live", ch.g2.digest, 2)};
  });
  ASSERT_TRUE(lc::install::install_bind_instance_generation(store, state, "tamsel", "live", "inst-5"));
  // During resolution both generations of tamsel/live are held, but the same digest on another
  // channel is not.
  EXPECT_EQ(held_while_resolving, (std::vector<bool>{true, true, false}));
  // After binding only the bound generation stays held; g1 is released.
  EXPECT_FALSE(state.lock()->generation_in_use("tamsel", "live", ch.g1.digest, 1));
  EXPECT_TRUE(state.lock()->generation_in_use("tamsel", "live", ch.g2.digest, 2));

  // A bind that fails to resolve adds no attempt and leaves nothing held for the failed channel.
  EXPECT_FALSE(lc::install::install_bind_instance_generation(store, state, "quon", "beta", "inst-6"));
  EXPECT_EQ(state.lock()->pending_attempts().size(), 1u);
  EXPECT_FALSE(state.lock()->generation_in_use("quon", "beta", ch.g2.digest, 2));
}

// Read-modify-writes of one channel from several threads: the channel lock
// orders them, so none loses another's change.
TEST(LaunchAttempts, ConcurrentAttemptsOnOneChannelLoseNothing) {
  TwoGenerations ch;
  constexpr int kThreads = 8, kRounds = 5;
  {
    // jthreads join when this scope ends, so the checks below see every commit.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&ch, t] {
        for (int round = 0; round < kRounds; ++round) {
          // The lock is taken per round, making each begin a whole read-modify-write.
          std::lock_guard held(*lc::install::install_channel_lock(ch.store, "tamsel", "live"));
          // Each thread uses its own instance, so its five rounds keep replacing one attempt.
          auto nonce = lc::install::begin_attempt_exact(ch.store, "tamsel", "live", ch.g2.digest, 2, 0,
                                                        "inst-t" + std::to_string(t), platform::system_random());
          EXPECT_TRUE(nonce) << nonce.error().display();
        }
      });
    }
  }
  const ActivationRecord after = ch.record();
  EXPECT_EQ(after.pending_attempts.size(), 1u + kThreads) << "one per instance, and the one from before";
  // The outer check is the read's success; the inner one is whether a journal exists.
  auto journal = lc::install::read_recovery_journal(ch.store, "tamsel", "live");
  ASSERT_TRUE(journal && *journal);
  EXPECT_TRUE(lc::install::activation_journal_intact(**journal));
  // old_record is the record as it stood before the last commit, already holding all nine
  // attempts.
  EXPECT_EQ((*journal)->old_record.pending_attempts.size(), 1u + kThreads)
      << "the last commit replaced an attempt of its own instance";
}

}  // namespace
