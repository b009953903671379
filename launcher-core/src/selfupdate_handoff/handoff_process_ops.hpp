#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "instances/process_identity_record.hpp"
#include "platform/child_process.hpp"
#include "platform/clock.hpp"
#include "platform/environment.hpp"
#include "platform/file_system.hpp"
#include "platform/process_identity.hpp"
#include "platform/services.hpp"
#include "protocol/core_error.hpp"
#include "selfupdate_handoff/handoff_environment.hpp"
#include "selfupdate_records/self_update_layout.hpp"

// The processes of a hand-off as the self-update sees them: who a pid is,
// whether it still runs, the probe children it starts, and how a bound
// process is stopped. The hand-off, the recovery and the arbitration never
// ask the system themselves, so a test puts a made-up process table behind
// them.
namespace launcher_core::selfupdate_handoff {

using instances::ProcessIdentity;

// How a process stands: `exited` (with its exit code) only for a child the
// table started and has reaped; `gone` when no process has the pid;
// `running` otherwise.
struct ChildStatus {
  enum class Kind : std::uint8_t { exited, gone, running };
  Kind kind = Kind::gone;
  int exit_code = 0;  // exited
  friend bool operator==(const ChildStatus&, const ChildStatus&) = default;
};

// What a table may do to a process it did not start, or must stop by pid:
// nothing, ask it to stop cooperatively, or terminate it. Every table this
// program builds terminates.
enum class TerminationMode : std::uint8_t { none, cooperative, terminate };

// How a bound process was dealt with. The names print as they are written.
enum class CooperativeShutdownOutcome : std::uint8_t {
  Signaled,
  AlreadyGone,
  RefusedNonceMismatch,
  RefusedCooperative
};
// "Signaled", "AlreadyGone", ...
[[nodiscard]] std::string_view outcome_name(CooperativeShutdownOutcome outcome);

// What a running owner said to a cooperative-shutdown request.
enum class CooperativeShutdownReply : std::uint8_t { accepted, refused };

// An owner's answer line to a cooperative-shutdown request: `accepted`
// only for an object whose `protocol` is "cooperative_shutdown_v1" and whose
// `status` is "accepted"; anything else (a refusal's failure envelope, a
// line that is no JSON) is `refused`.
[[nodiscard]] CooperativeShutdownReply read_cooperative_shutdown_reply(std::string_view line);

// A pid as a record holds it (64 bits), as the process table addresses it:
// one beyond 32 bits is looked up as the largest, which no process has.
[[nodiscard]] std::uint32_t pid_within_32_bits(std::uint64_t pid);

// A process to stop: its pid and the identity it was bound with.
struct BoundProcess {
  std::uint32_t pid = 0;
  ProcessIdentity identity;
};

// Where a bound process is stopped by its pid alone (not as a child this
// table started).
enum class StopRoute : std::uint8_t { own_child, by_pid };

class HandoffProcessOps {
 public:
  virtual ~HandoffProcessOps() = default;
  [[nodiscard]] virtual TerminationMode termination_mode() const = 0;
  // The identity of the live process `pid`, or none; a child this table
  // started and holds unreaped has the identity it started with even once
  // it has ended.
  [[nodiscard]] virtual std::optional<ProcessIdentity> identity(std::uint32_t pid) const = 0;
  // Starts a generation's entry point as a probe child with no arguments,
  // standard streams on the null device, and the inherited environment
  // with the hand-off's `pairs` set (upgrade_child_environment); its pid.
  // `Io` "self-update probe spawn failed at {}: {}" (the entry point, the
  // system's text).
  [[nodiscard]] virtual std::expected<std::uint32_t, protocol::CoreError> spawn(
      const std::string& entry_point, const std::vector<platform::EnvironmentVariable>& pairs) = 0;
  [[nodiscard]] virtual ChildStatus status(std::uint32_t pid) = 0;
  // The exit code of a child this table started, once it ends within
  // `longest`; none at once for another pid that is gone, or at the end of
  // the wait.
  [[nodiscard]] virtual std::optional<int> wait_exit(std::uint32_t pid, std::chrono::nanoseconds longest) = 0;
  // Stops the bound process only when its identity is captured again and
  // matches, and `nonce` equals `expected_nonce` (constant time): without
  // an expected nonce it refuses (`RefusedNonceMismatch`) or finds it gone.
  // A child this table started is killed and reaped; any other process is
  // dealt with by the termination mode, and terminated only by pid through
  // a handle checked again after it was opened.
  [[nodiscard]] virtual CooperativeShutdownOutcome terminate_bound(const BoundProcess& process, std::string_view nonce,
                                                                   std::optional<std::string_view> expected_nonce,
                                                                   StopRoute route) = 0;
  // Asks the owner the data root's discovery record names (it must be the
  // bound process) to stop, with the hand-off's nonce; only tables in the
  // cooperative mode ask, every other answers `refused` at once.
  [[nodiscard]] virtual CooperativeShutdownReply cooperative_shutdown(
      const selfupdate_records::SelfUpdateLayout& layout, const BoundProcess& process, std::string_view nonce) = 0;
  // Kills and reaps a child this table started (an ended one is reaped);
  // false, touching nothing, for any other pid.
  [[nodiscard]] virtual bool kill_registered(std::uint32_t pid) = 0;
};

// What a probe child is started with: the inherited environment without
// the restart flag and the relaunch guard, then `pairs` set in their order
// (a restart child gets the flag back only when `pairs` hold it).
[[nodiscard]] std::vector<platform::EnvironmentVariable> upgrade_child_environment(
    std::vector<platform::EnvironmentVariable> inherited, const std::vector<platform::EnvironmentVariable>& pairs);

// The waits of the owner's table, with the values it runs with.
struct ProcessOpsTimings {
  // Between two looks at a process `wait_exit` waits for.
  std::chrono::nanoseconds exit_poll = std::chrono::milliseconds{5};
  // The cooperative-shutdown request's connect, write and read, each.
  std::chrono::nanoseconds shutdown_exchange = std::chrono::seconds{5};
};

// The owner's table over the services: identities and liveness from their
// probe, the waits on their clock, the discovery record of a cooperative
// shutdown through their file system, and an own-child table of the probe
// children it started through their spawner, each inheriting their
// environment before the restart flag and the relaunch guard are dropped (a
// pid started again replaces the older entry, whose handle is dropped). A status is `gone`
// only on evidence (no such pid, or a process that has ended) and
// `running` otherwise: a process the probe cannot read may well be a live
// hand-off, and the windows that wait for it stay open. Used by one thread
// at a time; children left in the table when it goes run on unsignalled.
class OwnerProcessOps final : public HandoffProcessOps {
 public:
  explicit OwnerProcessOps(const platform::Services& services, TerminationMode mode = TerminationMode::terminate,
                           ProcessOpsTimings timings = {});

  [[nodiscard]] TerminationMode termination_mode() const override { return mode_; }
  [[nodiscard]] std::optional<ProcessIdentity> identity(std::uint32_t pid) const override;
  [[nodiscard]] std::expected<std::uint32_t, protocol::CoreError> spawn(
      const std::string& entry_point, const std::vector<platform::EnvironmentVariable>& pairs) override;
  [[nodiscard]] ChildStatus status(std::uint32_t pid) override;
  [[nodiscard]] std::optional<int> wait_exit(std::uint32_t pid, std::chrono::nanoseconds longest) override;
  [[nodiscard]] CooperativeShutdownOutcome terminate_bound(const BoundProcess& process, std::string_view nonce,
                                                           std::optional<std::string_view> expected_nonce,
                                                           StopRoute route) override;
  [[nodiscard]] CooperativeShutdownReply cooperative_shutdown(const selfupdate_records::SelfUpdateLayout& layout,
                                                              const BoundProcess& process,
                                                              std::string_view nonce) override;
  [[nodiscard]] bool kill_registered(std::uint32_t pid) override;

 private:
  // The exit code of an own child that has ended, reaped and dropped from
  // the table; none for any other pid.
  std::optional<int> reap_if_ended(std::uint32_t pid);
  // By the mode, for a process that is not an own child: the mode none
  // finds it gone, the cooperative mode refuses, the terminate mode
  // terminates it when `terminate` is set and finds it gone otherwise.
  CooperativeShutdownOutcome stop_by_mode(const BoundProcess& process, bool terminate);
  bool identity_matches(const BoundProcess& process) const;

  platform::Services services_;
  TerminationMode mode_;
  ProcessOpsTimings timings_;
  std::map<std::uint32_t, platform::Child> children_;
};

}  // namespace launcher_core::selfupdate_handoff
