/*
 * Checks ProcessProbe against real processes spawned for the test, and against SteppedBootSource,
 * a fake source of boot facts whose values a test can change between captures. A captured identity
 * pairs a boot identity ("boot-" followed by the boot id) with a process start time in nanoseconds
 * that depends on the boot epoch. The tests expect that moving the epoch alone leaves a capture
 * unchanged, while a new boot id brings in the new epoch. When a boot fact cannot be read,
 * liveness is still reported but the start times are not.
 */
#include "platform/process_identity.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/spawned_child.hpp"

namespace {

using platform::ProcessLiveness;
using tamctl_test::SpawnedChild;

// A boot source whose wall clock an operator steps: the kernel's boot
// epoch moves with it, the boot id does not.
class SteppedBootSource final : public platform::BootSource {
 public:
  // Both facts are public optionals, so a test can reset them to simulate an unreadable boot id or
  // epoch.
  std::optional<std::string> boot_id() const override { return id; }
  std::optional<std::int64_t> boot_epoch_seconds() const override { return epoch; }

  std::optional<std::string> id = "3f0c0f7e-5b7a-4c47-9d1f-0a4d6c1b2e11";
  std::optional<std::int64_t> epoch = 1'700'000'000;
};

// A pid that names no process: beyond the kernel's pid limit.
std::uint32_t unused_pid() {
  // No process can be given a pid above pid_max. If the file cannot be opened, the extraction is
  // skipped and the fallback value stays.
  std::ifstream in("/proc/sys/kernel/pid_max");
  std::uint32_t max = 4194304;
  in >> max;
  return max + 1;
}

TEST(ProcessProbe, LivenessOfRealProcesses) {
  platform::ProcessProbe probe;
  auto child = SpawnedChild::start({"sleep", "30"});
  auto exited = SpawnedChild::start({"true"});
  // The exited child is left unreaped, so its pid names a zombie for the rest of the test.
  exited.wait_exited_unreaped();

  const struct {
    const char* label;
    std::uint32_t pid;
    ProcessLiveness liveness;
    ProcessLiveness creation_state;
  } cases[] = {
      {"pid 0", 0, ProcessLiveness::dead, ProcessLiveness::dead},
      {"pid 1", 1, ProcessLiveness::dead, ProcessLiveness::dead},
      {"no such process", unused_pid(), ProcessLiveness::dead, ProcessLiveness::undetermined},
      {"zombie", exited.pid(), ProcessLiveness::dead, ProcessLiveness::dead},
      {"running child", child.pid(), ProcessLiveness::alive, ProcessLiveness::alive},
      {"ourselves", platform::ProcessProbe::self_pid(), ProcessLiveness::alive, ProcessLiveness::alive},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(probe.liveness(c.pid), c.liveness) << c.label;
    auto creation = probe.creation_time(c.pid);
    EXPECT_EQ(creation.state, c.creation_state) << c.label;
    // Start times are known only for live processes.
    EXPECT_EQ(creation.times_known, c.creation_state == ProcessLiveness::alive) << c.label;
    EXPECT_EQ(probe.capture(c.pid).has_value(), c.creation_state == ProcessLiveness::alive) << c.label;
    // A parent's own unreaped child keeps its identity once it has ended.
    const bool unreaped = c.pid > 1 && c.pid != unused_pid();
    EXPECT_EQ(probe.capture_unreaped(c.pid).has_value(), unreaped) << c.label;
    if (c.creation_state == ProcessLiveness::alive) {
      // For a live process, capture_unreaped gives exactly what capture gives.
      EXPECT_EQ(probe.capture_unreaped(c.pid), probe.capture(c.pid)) << c.label;
    }
  }
  auto ended = probe.capture_unreaped(exited.pid());
  auto self = probe.capture(platform::ProcessProbe::self_pid());
  ASSERT_TRUE(ended && self);
  // The zombie was spawned after this process started and during the same boot.
  EXPECT_GE(ended->process_start_time_nanos, self->process_start_time_nanos);
  EXPECT_EQ(ended->boot_identity, self->boot_identity);
}

TEST(ProcessProbe, ChildIdentityIsStableAndRecent) {
  platform::ProcessProbe probe;
  auto first = SpawnedChild::start({"sleep", "30"});
  auto a = probe.capture(first.pid());
  auto b = probe.capture(first.pid());
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_TRUE(a->boot_identity.starts_with("boot-"));
  // The boot identity is the 5-character prefix "boot-" plus a 36-character boot id.
  EXPECT_EQ(a->boot_identity.size(), 5u + 36u);

  // Created after us, and within the last minute.
  auto self = probe.capture(platform::ProcessProbe::self_pid());
  ASSERT_TRUE(self);
  EXPECT_GE(a->process_start_time_nanos, self->process_start_time_nanos);
  auto secs = probe.start_time_secs(first.pid());
  ASSERT_TRUE(secs);
  // start_time_secs is the captured nanoseconds divided by kNanosPerSecond, rounded down.
  EXPECT_EQ(*secs, static_cast<std::uint64_t>(a->process_start_time_nanos / platform::kNanosPerSecond));
  auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_LE(*secs, static_cast<std::uint64_t>(now) + 1);
  // The allowed window runs from 60 s before now to 1 s after it, which leaves room for clock
  // granularity and a slow spawn.
  EXPECT_GE(*secs + 60, static_cast<std::uint64_t>(now));
}

TEST(ProcessProbe, SteppedWallClockDoesNotChangeAnIdentity) {
  SteppedBootSource boot;
  platform::ProcessProbe probe(boot);
  auto child = SpawnedChild::start({"sleep", "30"});
  auto before = probe.capture(child.pid());
  ASSERT_TRUE(before);
  EXPECT_EQ(before->boot_identity, "boot-3f0c0f7e-5b7a-4c47-9d1f-0a4d6c1b2e11");

  boot.epoch = *boot.epoch - 3600;  // the clock was stepped back an hour
  auto after = probe.capture(child.pid());
  ASSERT_TRUE(after);
  // A capture with the epoch moved back an hour but the same boot id equals the earlier one.
  EXPECT_EQ(*after, *before);

  // A new boot is a new epoch and a new boot identity.
  boot.id = "7d1e9a40-2c55-4d8e-8a57-3b6f0e9c4d22";
  auto rebooted = probe.capture(child.pid());
  ASSERT_TRUE(rebooted);
  // After the boot id changes, the new epoch, 3600 s earlier, is used, and every start time moves
  // back by 3600 × kNanosPerSecond.
  EXPECT_EQ(before->process_start_time_nanos - rebooted->process_start_time_nanos,
            static_cast<platform::Nanos128>(3600) * platform::kNanosPerSecond);
  EXPECT_NE(rebooted->boot_identity, before->boot_identity);
}

TEST(ProcessProbe, UnreadableBootFactsDegradeAsSpecified) {
  SteppedBootSource boot;
  boot.id.reset();
  platform::ProcessProbe no_id(boot);
  // Without a boot id, the identity becomes "boot-unknown".
  EXPECT_EQ(no_id.boot_identity(), "boot-unknown");

  SteppedBootSource no_epoch_source;
  no_epoch_source.epoch.reset();
  platform::ProcessProbe no_epoch(no_epoch_source);
  // Without an epoch, the process is still reported alive, but capture and start_time_secs both
  // fail because no start time can be worked out.
  auto probe = no_epoch.creation_time(platform::ProcessProbe::self_pid());
  EXPECT_EQ(probe.state, ProcessLiveness::alive);
  EXPECT_FALSE(probe.times_known);
  EXPECT_FALSE(no_epoch.capture(platform::ProcessProbe::self_pid()));
  EXPECT_FALSE(no_epoch.start_time_secs(platform::ProcessProbe::self_pid()));
}

}  // namespace
