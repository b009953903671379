// Ending a launched client and its descendants, only as the recorded
// process; waiting for an exit entry.
#include "supervision/process_tree_kill.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/child_process.hpp"
#include "supervision/instance_tables.hpp"
#include "support/spawned_child.hpp"

namespace launcher_core::supervision {
namespace {

using namespace std::chrono_literals;

// A child that starts two sleeping grandchildren in its group and prints
// their pids.
struct Family {
  platform::Child child;
  std::vector<std::uint32_t> grandchildren;
};

// Reads the shell's stdout until two newline-ended pids have arrived. A failed or non-data read
// stops early, so a bad start shows up as the caller's size check failing rather than as a hang.
Family start_family() {
  platform::ChildSpec spec;
  spec.program = "/bin/sh";
  // Each `echo $!` prints the pid of the sleep just put in the background, and the final `wait`
  // keeps the shell running, so the target is a live parent with live children.
  spec.args = {"-c", "sleep 100 & echo $!; sleep 100 & echo $!; wait"};
  spec.environment = {{"PATH", "/usr/bin:/bin"}};
  spec.stdout_stream = platform::ChildStream::pipe();
  auto child = platform::Child::spawn(spec);
  EXPECT_TRUE(child) << child.error().message();
  auto out = child->take_stdout();
  std::string text;
  char buffer[256];
  // Text builds up across reads, so a pid split between two reads is still joined before it is
  // parsed.
  while (std::count(text.begin(), text.end(), '\n') < 2) {
    // Each read waits at most ten seconds.
    auto read = out->read_some(buffer, 10s);
    if (!read || read->status != platform::ChildPipe::Status::data) break;
    text.append(buffer, read->bytes);
  }
  Family family{std::move(*child), {}};
  std::istringstream lines(text);
  // Reads whitespace-separated unsigned pids and stops at the first token that is not a number or
  // at the end of the text.
  for (std::uint32_t pid = 0; lines >> pid;) family.grandchildren.push_back(pid);
  return family;
}

bool gone_soon(std::uint32_t pid) {
  return tamctl_test::eventually(
      [pid] { return platform::system_process_probe().liveness(pid) == platform::ProcessLiveness::dead; });
}

// Kills a live shell with the real probe and clock, then checks both how the shell ended and that
// its two sleeping children end too.
TEST(ProcessTreeKill, EndsTheChildAndItsGrandchildren) {
  Family family = start_family();
  ASSERT_EQ(family.grandchildren.size(), 2u);
  // The identity is captured before the kill so that process_tree_kill can check the pid still
  // names the same process.
  auto identity = platform::system_process_probe().capture(family.child.pid());
  ASSERT_TRUE(identity);
  auto killed = process_tree_kill(system_process_ops(platform::system_process_probe()), family.child.pid(), *identity,
                                  true, platform::system_clock(), 1ms);
  ASSERT_TRUE(killed) << killed.error();
  auto exit = family.child.reap();
  ASSERT_TRUE(exit);
  // The shell must end by signal 9, not by exiting with a code.
  EXPECT_EQ(*exit, (platform::ChildExit{platform::ChildExit::Kind::signalled, 9}));
  // The children are polled for a while, since they may die only after the parent has been reaped.
  for (auto pid : family.grandchildren) EXPECT_TRUE(gone_soon(pid)) << pid;
}

TEST(ProcessTreeKill, RefusesAProcessWhoseStartTimeChanged) {
  Family family = start_family();
  auto identity = platform::system_process_probe().capture(family.child.pid());
  ASSERT_TRUE(identity);
  // Moving the start time by one nanosecond makes the recorded identity differ from the live
  // process, as it would if the pid had been reused.
  identity->process_start_time_nanos += 1;
  auto killed = process_tree_kill(system_process_ops(platform::system_process_probe()), family.child.pid(), *identity,
                                  true, platform::system_clock(), 1ms);
  ASSERT_FALSE(killed);
  EXPECT_EQ(killed.error(), "process identity changed for PID " + std::to_string(family.child.pid()) +
                                " (reuse suspected); refusing to signal");
  // A zero timeout looks without blocking. False means the shell still runs, so the refusal sent
  // no signal.
  auto running = family.child.wait_exit(0ms);
  ASSERT_TRUE(running);
  EXPECT_FALSE(*running);
  // Kills the whole group so the sleeping children do not outlive the test.
  ASSERT_TRUE(family.child.signal_group(platform::ChildSignal::kill));
  (void)family.child.reap();
}

TEST(ProcessTreeKill, RefusalsAndNothingToSignal) {
  const struct {
    std::uint32_t pid;
    std::expected<std::optional<ProcessHandle>, std::string> opened;
    std::optional<std::string> error;
    bool terminated;
  } cases[] = {
      {0, std::optional<ProcessHandle>(), "refusing to signal PID 0/1", false},
      {1, std::optional<ProcessHandle>(), "refusing to signal PID 0/1", false},
      {42, std::optional<ProcessHandle>(), std::nullopt, false},
      {42, std::unexpected(std::string("denied")), "no termination authority: denied", false},
      {42, std::optional<ProcessHandle>(ProcessHandle{42, nullptr}), std::nullopt, true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> calls;
    ProcessOps ops;
    // Records every open, so the pid 0 and 1 cases can prove they are refused before anything is
    // opened.
    ops.open = [&](std::uint32_t pid) {
      calls.push_back("open " + std::to_string(pid));
      // An empty optional means nothing to signal, which succeeds without a terminate. An error
      // becomes "no termination authority: …". A handle leads to one terminate.
      return c.opened;
    };
    // The identity check always passes here, so only the result of open decides the outcome.
    ops.identity_matches = [](const ProcessHandle&, const ProcessIdentity&) { return true; };
    ops.terminate = [&](const ProcessHandle& h, bool) { calls.push_back("terminate " + std::to_string(h.pid)); };
    ops.root_kill_suffices = [] { return true; };
    platform::ManualClock clock;
    auto result = process_tree_kill(ops, c.pid, ProcessIdentity{}, true, clock, 1ms);
    if (c.error) {
      ASSERT_FALSE(result) << c.pid;
      EXPECT_EQ(result.error(), *c.error);
    } else {
      EXPECT_TRUE(result) << c.pid;
    }
    // Pid 42 gets exactly one terminate when a handle came back and none otherwise.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "terminate 42"), c.terminated ? 1 : 0);
    if (c.pid < 2) {
      // Pids 0 and 1 are refused before open is even called.
      EXPECT_TRUE(calls.empty());
    }
  }
}

TEST(WaitExitEntry, LooksOnceEvenWithoutTimeAndWaitsOnTheClockItIsGiven) {
  InstanceTables tables;
  platform::ManualClock clock;
  const auto start = clock.now_steady();
  // A zero timeout still looks once, finds no entry and returns empty without moving the clock.
  EXPECT_FALSE(wait_exit_entry(clock, tables, "inst-a", 0ms));
  EXPECT_EQ(clock.now_steady(), start);
  // The whole timeout passes on the clock, in polls, and not a moment more.
  EXPECT_FALSE(wait_exit_entry(clock, tables, "inst-a", 5s, 50ms));
  // At 50 ms a poll, 5 s is 100 intervals, and the total must land on 5 s exactly.
  EXPECT_EQ(clock.now_steady() - start, 5s);
  const InstanceExit exit{"tail", 3, ExitOutcome::crashed};
  // The entry is added under the table's lock. A later zero-timeout look finds it at once and
  // returns an equal InstanceExit.
  tables.exited_instances.with([&](auto& exited) { exited.emplace("inst-a", exit); });
  EXPECT_EQ(wait_exit_entry(clock, tables, "inst-a", 0ms), exit);
}

TEST(AdoptionCandidate, OnlyLiveRecordsNoEntryCovers) {
  std::unordered_map<std::string, LiveInstance> live;
  // "inst-live" is already in the live table, so its record is never a candidate, even with a
  // status that would otherwise qualify.
  live.emplace("inst-live", LiveInstance{});
  const struct {
    const char* id;
    const char* status;
    bool candidate;
  } cases[] = {
      {"inst-a", "running", true},      {"inst-a", "starting", true}, {"inst-a", "stopped", false},
      {"inst-live", "starting", false}, {"inst-a", "Running", false},
  };
  // Status matching is case sensitive: "Running" is refused, while "running" and "starting"
  // qualify for an id that is not live.
  for (const auto& c : cases) {
    InstanceRecord record;
    record.instance_id = c.id;
    record.status = c.status;
    EXPECT_EQ(is_adoption_candidate(record, live), c.candidate) << c.id << " " << c.status;
  }
}

}  // namespace
}  // namespace launcher_core::supervision
