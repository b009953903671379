#pragma once
// The processes and the time of a recovery, a supervision or an
// arbitration, made up: a process table whose pids live with the
// identities the test gives them, and a clock that moves only when the code
// sleeps. Every spawn, stop and kill is written down; nothing real is ever
// started or signalled.
#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "selfupdate_handoff/handoff_parts.hpp"
#include "selfupdate_handoff/handoff_process_ops.hpp"

namespace selfupdate_test {

namespace su = launcher_core::selfupdate_handoff;
namespace sr = launcher_core::selfupdate_records;

// Monotonic time that only the code's sleeps move (and the test, by
// `now`); Unix seconds follow it from `unix_start`. `on_sleep` runs before
// each sleep moves the time: the other processes act there.
class SteppedClock : public su::HandoffClock {
 public:
  explicit SteppedClock(std::uint64_t unix_start = 1'700'000'000) : unix_start_(unix_start) {}
  std::uint64_t unix_seconds() const override {
    return unix_start_ + static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count());
  }
  std::chrono::nanoseconds monotonic_now() const override { return now; }
  void sleep(std::chrono::nanoseconds duration) override {
    ++sleeps;
    if (on_sleep) on_sleep();
    now += duration;
  }

  std::chrono::nanoseconds now{};
  int sleeps = 0;
  std::function<void()> on_sleep;

 private:
  std::uint64_t unix_start_;
};

// A pid is alive when the test lists its identity, or lists it unreadable
// (alive, its identity not to be read); any other pid has exited with the
// code the test lists for it, or is gone.
class ScriptedProcesses final : public su::HandoffProcessOps {
 public:
  su::TerminationMode termination_mode() const override { return mode; }
  std::optional<su::ProcessIdentity> identity(std::uint32_t pid) const override {
    auto it = identities.find(pid);
    if (it == identities.end()) return std::nullopt;
    return it->second;
  }
  std::expected<std::uint32_t, launcher_core::protocol::CoreError> spawn(
      const std::string& entry, const std::vector<platform::EnvironmentVariable>& environment) override {
    calls.push_back("spawn " + std::filesystem::path(entry).filename().string());
    spawned_environment = environment;
    if (spawn_error) return std::unexpected(*spawn_error);
    const std::uint32_t pid = next_pid++;
    spawned.insert(pid);
    if (spawned_identity) identities[pid] = *spawned_identity;
    return pid;
  }
  su::ChildStatus status(std::uint32_t pid) override {
    if (identities.contains(pid) || unreadable.contains(pid)) return {su::ChildStatus::Kind::running, 0};
    if (auto code = exit_codes.find(pid); code != exit_codes.end())
      return {su::ChildStatus::Kind::exited, code->second};
    return {su::ChildStatus::Kind::gone, 0};
  }
  std::optional<int> wait_exit(std::uint32_t, std::chrono::nanoseconds) override { return std::nullopt; }
  // As the owner's table decides, by the identity, the nonces and the mode;
  // a process signalled is gone at once.
  su::CooperativeShutdownOutcome terminate_bound(const su::BoundProcess& process, std::string_view nonce,
                                                 std::optional<std::string_view> expected,
                                                 su::StopRoute route) override {
    calls.push_back(fmt::format("terminate {} {} {}", process.pid, route == su::StopRoute::by_pid ? "by-pid" : "own",
                                !expected            ? "no-nonce"
                                : *expected == nonce ? "same-nonce"
                                                     : "other-nonce"));
    const auto now = identity(process.pid);
    if (!now || *now != process.identity) return su::CooperativeShutdownOutcome::AlreadyGone;
    if (!expected || *expected != nonce) return su::CooperativeShutdownOutcome::RefusedNonceMismatch;
    switch (mode) {
      case su::TerminationMode::none:
        return su::CooperativeShutdownOutcome::AlreadyGone;
      case su::TerminationMode::cooperative:
        return su::CooperativeShutdownOutcome::RefusedCooperative;
      case su::TerminationMode::terminate:
        break;
    }
    identities.erase(process.pid);
    return su::CooperativeShutdownOutcome::Signaled;
  }
  su::CooperativeShutdownReply cooperative_shutdown(const sr::SelfUpdateLayout&, const su::BoundProcess& process,
                                                    std::string_view) override {
    calls.push_back(fmt::format("cooperative {}", process.pid));
    return cooperative_reply;
  }
  bool kill_registered(std::uint32_t pid) override {
    calls.push_back(fmt::format("kill {}", pid));
    if (!spawned.contains(pid)) return false;
    identities.erase(pid);
    return true;
  }

  su::TerminationMode mode = su::TerminationMode::terminate;
  std::map<std::uint32_t, su::ProcessIdentity> identities;
  std::set<std::uint32_t> unreadable;
  // How a child that is no longer alive ended; a pid not listed is gone.
  std::map<std::uint32_t, int> exit_codes;
  // What a spawned child is seen as; none: its identity cannot be read.
  std::optional<su::ProcessIdentity> spawned_identity;
  std::optional<launcher_core::protocol::CoreError> spawn_error;
  su::CooperativeShutdownReply cooperative_reply = su::CooperativeShutdownReply::refused;
  std::uint32_t next_pid = 5151;
  std::set<std::uint32_t> spawned;
  std::vector<platform::EnvironmentVariable> spawned_environment;
  std::vector<std::string> calls;
};

}  // namespace selfupdate_test
