#pragma once
// What the tests of a hand-off run it against: a clock the hand-off moves
// itself, the probe child as a made-up process table shows it, and a
// control that plays the owner and the child (pings, proofs, the drain).
#include <fmt/format.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "selfupdate_handoff/handoff_parts.hpp"
#include "selfupdate_handoff/handoff_process_ops.hpp"
#include "selfupdate_handoff/scripted_processes.hpp"
#include "selfupdate_records/store_test_support.hpp"

namespace handoff_test {

namespace su = launcher_core::selfupdate_handoff;
namespace sr = launcher_core::selfupdate_records;
namespace fs = std::filesystem;
using launcher_core::protocol::ActivationProof;
using launcher_core::protocol::HealthPing;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

inline constexpr std::uint32_t kChildPid = 4242;
inline constexpr std::uint32_t kOwnPid = 4000;
inline const su::ProcessIdentity kOther{1700000000999999999u, "boot-5f1c"};

// Monotonic time moved only by the hand-off's sleeps and the control's
// waits; Unix seconds follow it from 1,700,000,100.
class SteppedClock final : public selfupdate_test::SteppedClock {
 public:
  SteppedClock() : selfupdate_test::SteppedClock(1'700'000'100) {}
};

// The child as the process table shows it: spawned as kChildPid, its
// identity answered from a list (the last answer repeats), its status fixed.
class ScriptedProcesses final : public su::HandoffProcessOps {
 public:
  su::TerminationMode termination_mode() const override { return su::TerminationMode::terminate; }
  std::optional<su::ProcessIdentity> identity(std::uint32_t pid) const override {
    if (pid != kChildPid || identities.empty()) return std::nullopt;
    auto answer = identities.front();
    if (identities.size() > 1) identities.pop_front();
    return answer;
  }
  std::expected<std::uint32_t, launcher_core::protocol::CoreError> spawn(
      const std::string& entry, const std::vector<platform::EnvironmentVariable>& environment) override {
    calls.push_back("spawn " + fs::path(entry).filename().string());
    spawned_environment = environment;
    if (spawn_fails) return std::unexpected(launcher_core::protocol::CoreError::Io{"self-update probe spawn failed"});
    return kChildPid;
  }
  su::ChildStatus status(std::uint32_t) override { return child_status; }
  std::optional<int> wait_exit(std::uint32_t, nanoseconds) override { return std::nullopt; }
  su::CooperativeShutdownOutcome terminate_bound(const su::BoundProcess& process, std::string_view nonce,
                                                 std::optional<std::string_view> expected,
                                                 su::StopRoute route) override {
    calls.push_back(fmt::format("terminate {} {} {}", process.pid, route == su::StopRoute::own_child ? "own" : "pid",
                                expected && *expected == nonce ? "same-nonce" : "other-nonce"));
    return su::CooperativeShutdownOutcome::Signaled;
  }
  su::CooperativeShutdownReply cooperative_shutdown(const sr::SelfUpdateLayout&, const su::BoundProcess&,
                                                    std::string_view) override {
    return su::CooperativeShutdownReply::refused;
  }
  bool kill_registered(std::uint32_t pid) override {
    calls.push_back(fmt::format("kill {}", pid));
    return true;
  }

  mutable std::deque<std::optional<su::ProcessIdentity>> identities{selfupdate_test::kChild};
  su::ChildStatus child_status{su::ChildStatus::Kind::running, 0};
  bool spawn_fails = false;
  std::vector<std::string> calls;
  std::vector<platform::EnvironmentVariable> spawned_environment;
};

// The owner and the child as the hand-off sees them: each wait for a ping
// answers the next entry of `pings` (none: the whole wait passes), each
// activation query asks `proof` at the clock's time.
class ChildControl final : public su::HandoffControl {
 public:
  explicit ChildControl(SteppedClock& clock) : clock_(clock) {}
  void journal_recorded(const sr::SelfUpdateJournal& journal) override { events.push_back("journal " + journal.state); }
  void pointer_recorded(const sr::GenerationPointer& pointer) override {
    events.push_back("pointer " + fs::path(pointer.active.generation_path).filename().string() + " " +
                     fs::path(pointer.last_known_good.generation_path).filename().string());
  }
  std::optional<HealthPing> wait_health_ping(const HealthPing& expected, nanoseconds longest) override {
    pinged_for = expected;
    if (on_ping_wait) std::exchange(on_ping_wait, nullptr)();
    if (pings.empty()) {
      clock_.now += longest;
      return std::nullopt;
    }
    auto ping = pings.front();
    pings.pop_front();
    clock_.now += milliseconds{10};
    return ping ? std::optional((*ping)(expected)) : std::nullopt;
  }
  std::optional<ActivationProof> query_activation(const sr::ExpectedActivation& expected) override {
    if (!proof) return std::nullopt;
    return proof(expected, clock_.now);
  }
  std::optional<su::ChildClaim> lookup_child_claim(std::string_view) override { return std::nullopt; }
  std::optional<std::string> discovery_epoch() override { return "epoch-2"; }
  void withdraw_discovery() override {
    events.emplace_back("withdraw");
    if (on_withdraw) on_withdraw();
  }
  void rollback_finished() override { events.emplace_back("rollback_finished"); }
  bool drain_admissions(nanoseconds longest) override {
    events.push_back(fmt::format("drain {}s", std::chrono::duration_cast<seconds>(longest).count()));
    return drains;
  }
  bool stop_requested() override { return false; }

  using PingOf = std::function<HealthPing(HealthPing)>;
  std::deque<std::optional<PingOf>> pings;
  std::function<std::optional<ActivationProof>(const sr::ExpectedActivation&, nanoseconds)> proof;
  std::function<void()> on_withdraw;
  // Called at the first wait for a ping, once the journal binds the child.
  std::function<void()> on_ping_wait;
  bool drains = true;
  std::vector<std::string> events;
  std::optional<HealthPing> pinged_for;

 private:
  SteppedClock& clock_;
};

inline const ChildControl::PingOf kEcho = [](HealthPing expected) { return expected; };

// A proof the child serves in `state`, for what is expected.
inline ActivationProof proof_for(const sr::ExpectedActivation& expected, std::string state) {
  return {std::move(state),        expected.operation_id, expected.nonce,
          expected.build_identity, expected.owner_pid,    *expected.owner_epoch};
}

}  // namespace handoff_test
