#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/clock.hpp"
#include "platform/services.hpp"
#include "protocol/self_update_contract.hpp"
#include "selfupdate_handoff/handoff_process_ops.hpp"
#include "selfupdate_records/journal_predicates.hpp"
#include "selfupdate_records/launcher_generation_pointer.hpp"
#include "selfupdate_records/self_update_records.hpp"

// What a hand-off, the owner-side arbitration and the start-up recovery run
// against instead of the system and the owner: the durations they wait
// (`HandoffPolicy`), and their parts (`HandoffParts`): the platform
// services, the process table (`HandoffProcessOps`), the clock they read
// (`HandoffClock`) and the view of the owner that drives them
// (`HandoffControl`). Each is handed in by the caller, so a test runs every
// wait on a manual clock, every process on a made-up table, and watches
// every notification.
namespace launcher_core::selfupdate_handoff {

// The durations of the self-update hand-off, with the owner's values.
struct HandoffPolicy {
  // The probe child's health ping.
  std::chrono::nanoseconds probe_window = std::chrono::seconds{15};
  // The first part of the wait for the activation proof after the lock is
  // given up; also how long the post-commit supervision waits for the lock.
  std::chrono::nanoseconds release_window = std::chrono::seconds{45};
  // The second part of that wait.
  std::chrono::nanoseconds activation_window = std::chrono::seconds{60};
  // The pause between two looks at a process, a proof or the journal.
  std::chrono::nanoseconds poll_interval = std::chrono::milliseconds{100};
  // How long the arbitration observes a hand-off in flight.
  std::chrono::nanoseconds handoff_supervision_window = std::chrono::seconds{105};
  // How long a committed generation is supervised.
  std::chrono::nanoseconds post_commit_window = std::chrono::seconds{150};
  // Whether a recovery pass supervises a committed generation itself; only
  // the apply command's own pass leaves it to the generation.
  bool supervise_inline = true;
};

// The clock as the owner read it when an operation started: a monotonic
// instant and Unix seconds (0 before 1970).
struct ClockReadings {
  std::chrono::steady_clock::time_point monotonic;
  std::int64_t unix_seconds = 0;
};

// The time of a hand-off or recovery: Unix seconds for every `updated_at`
// and evidence name, monotonic time for every deadline, and pauses.
class HandoffClock {
 public:
  virtual ~HandoffClock() = default;
  [[nodiscard]] virtual std::uint64_t unix_seconds() const = 0;
  // Since the clock was made.
  [[nodiscard]] virtual std::chrono::nanoseconds monotonic_now() const = 0;
  virtual void sleep(std::chrono::nanoseconds duration) = 0;
};

// The owner's clock: the Unix seconds of its start plus the monotonic time
// elapsed since (saturating), so a wall clock stepped during an operation
// neither moves its records back nor stretches its windows.
class StartedHandoffClock final : public HandoffClock {
 public:
  // Started at `start`, read and slept through `clock`.
  StartedHandoffClock(platform::Clock& clock, const ClockReadings& start);
  // Started now.
  explicit StartedHandoffClock(platform::Clock& clock);

  [[nodiscard]] std::uint64_t unix_seconds() const override;
  [[nodiscard]] std::chrono::nanoseconds monotonic_now() const override;
  void sleep(std::chrono::nanoseconds duration) override;

 private:
  platform::Clock& clock_;
  ClockReadings start_;
};

// Another process's claim on a probe child: the nonce it holds the child
// by.
struct ChildClaim {
  std::string nonce;
};

// The owner that drives a hand-off, as the hand-off sees it: notifications
// of what was written, and the owner state it may ask about or act on.
class HandoffControl {
 public:
  virtual ~HandoffControl() = default;
  // The journal just written.
  virtual void journal_recorded(const selfupdate_records::SelfUpdateJournal& journal) = 0;
  // The pointer just written.
  virtual void pointer_recorded(const selfupdate_records::GenerationPointer& pointer) = 0;
  // The next health ping the owner received within `longest`, or none.
  [[nodiscard]] virtual std::optional<protocol::HealthPing> wait_health_ping(const protocol::HealthPing& expected,
                                                                             std::chrono::nanoseconds longest) = 0;
  // The activation proof of the owner the discovery record names, or none.
  [[nodiscard]] virtual std::optional<protocol::ActivationProof> query_activation(
      const selfupdate_records::ExpectedActivation& expected) = 0;
  [[nodiscard]] virtual std::optional<ChildClaim> lookup_child_claim(std::string_view operation_id) = 0;
  // The epoch of the current discovery record, or none.
  [[nodiscard]] virtual std::optional<std::string> discovery_epoch() = 0;
  virtual void withdraw_discovery() = 0;
  // A rollback has removed the operation's gates and export.
  virtual void rollback_finished() = 0;
  // True once admissions are fenced and drained within `longest`.
  [[nodiscard]] virtual bool drain_admissions(std::chrono::nanoseconds longest) = 0;
  // True once the process driving this was asked to stop (a signal): a
  // watch that has no decision to finish ends at its next look, writing
  // and signalling nothing more.
  [[nodiscard]] virtual bool stop_requested() = 0;
};

// The control of start-up and recovery passes, where no live owner drives
// the process: notifications do nothing, every query answers none and the
// drain answers true. A stop is requested once `stop` says so (none: never).
class InertControl : public HandoffControl {
 public:
  explicit InertControl(std::function<bool()> stop = {}) : stop_(std::move(stop)) {}
  void journal_recorded(const selfupdate_records::SelfUpdateJournal&) override {}
  void pointer_recorded(const selfupdate_records::GenerationPointer&) override {}
  std::optional<protocol::HealthPing> wait_health_ping(const protocol::HealthPing&, std::chrono::nanoseconds) override {
    return std::nullopt;
  }
  std::optional<protocol::ActivationProof> query_activation(const selfupdate_records::ExpectedActivation&) override {
    return std::nullopt;
  }
  std::optional<ChildClaim> lookup_child_claim(std::string_view) override { return std::nullopt; }
  std::optional<std::string> discovery_epoch() override { return std::nullopt; }
  void withdraw_discovery() override {}
  void rollback_finished() override {}
  bool drain_admissions(std::chrono::nanoseconds) override { return true; }
  bool stop_requested() override { return stop_ && stop_(); }

 private:
  std::function<bool()> stop_;
};

// The control of the pre-election observer: as the inert control, but it
// knows the epoch of the discovery record it read once when it started.
class ObserverControl final : public InertControl {
 public:
  explicit ObserverControl(std::optional<std::string> epoch) : epoch_(std::move(epoch)) {}
  std::optional<std::string> discovery_epoch() override { return epoch_; }

 private:
  std::optional<std::string> epoch_;
};

// The parts the parent's hand-off, the start-up recovery, the post-commit
// supervision and the owner-side arbitration run on; the caller builds
// them (the owner over its services, a test over a made-up process table,
// a stepped clock and a control that records what it was told).
struct HandoffParts {
  // The records, the owner lock, the commit gates (their lock waits and
  // the claimant's identity), the random source of a nonce (the probe
  // child's, or a restarted generation's), and the environment a child
  // inherits before the hand-off's own variables.
  platform::Services services;
  HandoffProcessOps& processes;
  HandoffClock& clock;
  HandoffControl& control;
};

}  // namespace launcher_core::selfupdate_handoff
