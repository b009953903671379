/*
 * Tests check_recorded_process, which weighs a saved record of a child against what a ProcessProbe
 * reads now and answers survivor, verifiably_dead or uncertain. Records are built from a live
 * capture of a spawned child, then single fields are changed. A start time off by a nanosecond, by
 * whole seconds when only seconds are kept, or a different boot identity means dead. Gone, zombie
 * and pid 0 or 1 processes are dead too. Missing start times, empty digests, generation zero or an
 * unreadable /proc entry make the verdict uncertain. The last test pins the exact-match rules of
 * same_identity and shutdown_binding_matches.
 */
#include "owner_state/recorded_process.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/spawned_child.hpp"
#include "support/temp_dir.hpp"

namespace {

using launcher_core::owner_state::RecordedProcess;
using launcher_core::owner_state::RecordedProcessVerdict;
using platform::Nanos128;
using tamctl_test::SpawnedChild;

// 1,000,000,000 / 100 = 10,000,000 ns, i.e. 10 ms.
constexpr Nanos128 kTick = platform::kNanosPerSecond / 100;  // one clock tick at 100 Hz

// A record as the launch path writes it for a running child.
RecordedProcess record_of(std::uint32_t pid, const platform::CapturedIdentity& id) {
  RecordedProcess r;
  r.pid = pid;
  r.process_start_time_nanos = id.process_start_time_nanos;
  // The seconds field is the truncated quotient, e.g. 1,234,567,890,123 ns gives 1,234 s.
  r.process_start_time = static_cast<std::uint64_t>(id.process_start_time_nanos / platform::kNanosPerSecond);
  r.boot_identity = id.boot_identity;
  // The digests and a nonzero generation make the record complete; clearing any one of them turns
  // a survivor into uncertain in the table below.
  r.version_digest = "sha256:aa";
  r.version_generation = 3;
  r.runtime_digest = "sha256:bb";
  return r;
}

// A boot source with a fixed boot id and a boot epoch the test can move. It lets the wall-clock
// boot time step while the process itself stays the same.
class SteppedBootSource final : public platform::BootSource {
 public:
  std::optional<std::string> boot_id() const override { return "5c1d2e3f-4a5b-4c6d-8e7f-9a0b1c2d3e4f"; }
  std::optional<std::int64_t> boot_epoch_seconds() const override { return epoch; }
  std::int64_t epoch = 1'700'000'000;
};

TEST(RecordedProcess, VerdictsForARunningChild) {
  platform::ProcessProbe probe;
  auto child = SpawnedChild::start({"sleep", "30"});
  auto id = probe.capture(child.pid());
  ASSERT_TRUE(id);
  const RecordedProcess good = record_of(child.pid(), *id);

  // Copies the good record and applies one edit, so each case differs from the survivor in exactly
  // one way.
  auto change = [&](auto edit) {
    RecordedProcess r = good;
    edit(r);
    return r;
  };
  // Start time is compared to the nanosecond when nanos are kept. An empty or absent boot identity
  // falls back to comparing time alone. A record with only seconds is compared at second
  // granularity.
  const struct {
    const char* label;
    RecordedProcess record;
    RecordedProcessVerdict verdict;
  } cases[] = {
      {"matches itself", good, RecordedProcessVerdict::survivor},
      {"one nanosecond later", change([](auto& r) { *r.process_start_time_nanos += 1; }),
       RecordedProcessVerdict::verifiably_dead},
      {"one nanosecond earlier", change([](auto& r) { *r.process_start_time_nanos -= 1; }),
       RecordedProcessVerdict::verifiably_dead},
      {"one clock tick off", change([](auto& r) { *r.process_start_time_nanos += kTick; }),
       RecordedProcessVerdict::verifiably_dead},
      {"another boot", change([](auto& r) { r.boot_identity = "boot-00000000-0000-4000-8000-000000000000"; }),
       RecordedProcessVerdict::verifiably_dead},
      {"empty boot identity: time alone", change([](auto& r) { r.boot_identity = ""; }),
       RecordedProcessVerdict::survivor},
      {"no boot identity: time alone", change([](auto& r) { r.boot_identity.reset(); }),
       RecordedProcessVerdict::survivor},
      {"seconds only", change([](auto& r) { r.process_start_time_nanos.reset(); }), RecordedProcessVerdict::survivor},
      {"seconds only, one second off", change([](auto& r) {
         // With nanos gone, the seconds field alone decides; one second off is enough for dead.
         r.process_start_time_nanos.reset();
         *r.process_start_time += 1;
       }),
       RecordedProcessVerdict::verifiably_dead},
      {"no creation time at all", change([](auto& r) {
         // With neither time recorded there is nothing to tell this process from a reused pid, so
         // the verdict is uncertain rather than survivor.
         r.process_start_time_nanos.reset();
         r.process_start_time.reset();
       }),
       RecordedProcessVerdict::uncertain},
      {"no version digest", change([](auto& r) { r.version_digest.clear(); }), RecordedProcessVerdict::uncertain},
      {"generation zero", change([](auto& r) { r.version_generation = 0; }), RecordedProcessVerdict::uncertain},
      {"no runtime digest", change([](auto& r) { r.runtime_digest.clear(); }), RecordedProcessVerdict::uncertain},
  };
  // The label goes into the failure output, so a failing row can be identified.
  for (const auto& c : cases) {
    EXPECT_EQ(launcher_core::owner_state::check_recorded_process(probe, c.record), c.verdict) << c.label;
  }
}

TEST(RecordedProcess, GoneProcessesAreVerifiablyDead) {
  platform::ProcessProbe probe;
  auto child = SpawnedChild::start({"sleep", "30"});
  auto id = probe.capture(child.pid());
  ASSERT_TRUE(id);
  const RecordedProcess record = record_of(child.pid(), *id);
  EXPECT_EQ(launcher_core::owner_state::check_recorded_process(probe, record), RecordedProcessVerdict::survivor);

  // Once the child is killed and reaped, the same record is verifiably_dead.
  child.kill();
  EXPECT_EQ(launcher_core::owner_state::check_recorded_process(probe, record), RecordedProcessVerdict::verifiably_dead);

  // `true` exits at once; wait_exited_unreaped leaves it a zombie.
  auto zombie = SpawnedChild::start({"true"});
  auto zombie_id = probe.capture(zombie.pid());
  zombie.wait_exited_unreaped();
  // The zombie's capture may fail after it exits, so value_or falls back to the live child's
  // identity. Either way the verdict must be dead.
  RecordedProcess zombie_record = record_of(zombie.pid(), zombie_id.value_or(*id));
  EXPECT_EQ(launcher_core::owner_state::check_recorded_process(probe, zombie_record),
            RecordedProcessVerdict::verifiably_dead);

  // Pids 0 and 1 with an otherwise valid record both come back verifiably_dead.
  for (std::uint32_t pid : {0u, 1u}) {
    RecordedProcess low = record;
    low.pid = pid;
    EXPECT_EQ(launcher_core::owner_state::check_recorded_process(probe, low), RecordedProcessVerdict::verifiably_dead);
  }
}

TEST(RecordedProcess, AProcessThatCannotBeReadIsUncertain) {
  // A /proc whose entry for the pid cannot be read: liveness undetermined.
  tamctl_test::TempDir proc;
  // Making "stat" a directory means the probe finds an entry for 4242 but cannot read it as a
  // file.
  std::filesystem::create_directories(proc / "4242/stat");
  // The probe reads this temporary tree as its /proc.
  platform::ProcessProbe probe(platform::system_boot_source(), proc.path());
  // The record has only a seconds start time and no boot identity, yet stays uncertain because
  // liveness itself is undetermined.
  RecordedProcess record{
      .pid = 4242, .process_start_time = 1, .version_digest = "d", .version_generation = 1, .runtime_digest = "r"};
  EXPECT_EQ(probe.liveness(4242), platform::ProcessLiveness::undetermined);
  EXPECT_EQ(launcher_core::owner_state::check_recorded_process(probe, record), RecordedProcessVerdict::uncertain);
}

TEST(RecordedProcess, ASteppedWallClockKeepsASurvivorASurvivor) {
  SteppedBootSource boot;
  platform::ProcessProbe probe(boot);
  auto child = SpawnedChild::start({"sleep", "30"});
  auto id = probe.capture(child.pid());
  ASSERT_TRUE(id);
  const RecordedProcess record = record_of(child.pid(), *id);
  boot.epoch += 7200;  // NTP stepped the clock two hours forward
  EXPECT_EQ(launcher_core::owner_state::check_recorded_process(probe, record), RecordedProcessVerdict::survivor);
}

TEST(RecordedProcess, IdentityComparisonAndShutdownBinding) {
  // An identity of start time 123 and boot "boot-x"; changing either field breaks the match.
  const platform::CapturedIdentity a{123, "boot-x"};
  EXPECT_TRUE(launcher_core::owner_state::same_identity(a, a));
  EXPECT_FALSE(launcher_core::owner_state::same_identity(a, platform::CapturedIdentity{124, "boot-x"}));
  EXPECT_FALSE(launcher_core::owner_state::same_identity(a, platform::CapturedIdentity{123, "boot-y"}));
  // Two absent identities do not match: a missing identity never counts as the same process.
  EXPECT_FALSE(launcher_core::owner_state::same_identity(std::nullopt, std::nullopt));

  // A binding of pid 77, start 5,000 ns, boot "boot-x" and nonce "n1".
  const launcher_core::owner_state::ShutdownBinding binding{77, 5'000, "boot-x", "n1"};
  const struct {
    const char* label;
    std::uint32_t pid;
    std::uint64_t nanos;
    const char* boot;
    const char* nonce;
    bool matches;
  } cases[] = {
      {"all equal", 77, 5'000, "boot-x", "n1", true},
      {"other pid", 78, 5'000, "boot-x", "n1", false},
      {"other start", 77, 5'001, "boot-x", "n1", false},
      {"other boot", 77, 5'000, "boot-X", "n1", false},
      {"other nonce", 77, 5'000, "boot-x", "n2", false},
      {"nonce prefix", 77, 5'000, "boot-x", "n", false},
      {"nonce longer", 77, 5'000, "boot-x", "n1x", false},
      {"nonce differing in case", 77, 5'000, "boot-x", "N1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(launcher_core::owner_state::shutdown_binding_matches(c.pid, c.nanos, c.boot, c.nonce, binding), c.matches)
        << c.label;
  }
}

}  // namespace
