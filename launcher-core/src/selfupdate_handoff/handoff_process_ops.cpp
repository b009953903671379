#include "selfupdate_handoff/handoff_process_ops.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "discovery/discovery_record.hpp"
#include "json/json.hpp"
#include "platform/process_control.hpp"
#include "protocol/frames.hpp"
#include "selfupdate_handoff/owner_line_client.hpp"
#include "selfupdate_records/digest_checks.hpp"

namespace launcher_core::selfupdate_handoff {

namespace {

int exit_code_of(const platform::ChildExit& exit) {
  return exit.kind == platform::ChildExit::Kind::exited ? exit.code : 128 + exit.code;
}

// Kills an own child's group and reaps it; one that already ended is only
// reaped.
void kill_and_reap(platform::Child& child) {
  (void)child.signal_group(platform::ChildSignal::kill);
  (void)child.reap();
}

}  // namespace

std::uint32_t pid_within_32_bits(std::uint64_t pid) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(pid, std::numeric_limits<std::uint32_t>::max()));
}

std::string_view outcome_name(CooperativeShutdownOutcome outcome) {
  switch (outcome) {
    case CooperativeShutdownOutcome::Signaled:
      return "Signaled";
    case CooperativeShutdownOutcome::AlreadyGone:
      return "AlreadyGone";
    case CooperativeShutdownOutcome::RefusedNonceMismatch:
      return "RefusedNonceMismatch";
    case CooperativeShutdownOutcome::RefusedCooperative:
      return "RefusedCooperative";
  }
  return "AlreadyGone";
}

CooperativeShutdownReply read_cooperative_shutdown_reply(std::string_view line) {
  auto answer = json::from_text<json::Value>(line);
  if (!answer) return CooperativeShutdownReply::refused;
  const json::Value* protocol = answer->find("protocol");
  const json::Value* status = answer->find("status");
  const bool accepted = protocol != nullptr && protocol->if_string() != nullptr &&
                        *protocol->if_string() == protocol::kCooperativeShutdownProtocol && status != nullptr &&
                        status->if_string() != nullptr && *status->if_string() == "accepted";
  return accepted ? CooperativeShutdownReply::accepted : CooperativeShutdownReply::refused;
}

std::vector<platform::EnvironmentVariable> upgrade_child_environment(
    std::vector<platform::EnvironmentVariable> inherited, const std::vector<platform::EnvironmentVariable>& pairs) {
  std::vector<platform::EnvironmentChange> changes{{kUpgradeRestartVariable, std::nullopt},
                                                   {kRelaunchGuardVariable, std::nullopt}};
  for (const auto& pair : pairs) changes.push_back({pair.name, pair.value});
  return platform::environment_with(std::move(inherited), changes);
}

OwnerProcessOps::OwnerProcessOps(const platform::Services& services, TerminationMode mode, ProcessOpsTimings timings)
    : services_(services), mode_(mode), timings_(timings) {}

// An own child is held unreaped, so its pid stays its own even once it has
// ended: its identity is the one it started with, as a handle to it would
// tell.
std::optional<ProcessIdentity> OwnerProcessOps::identity(std::uint32_t pid) const {
  if (children_.contains(pid)) return services_.processes.capture_unreaped(pid);
  return services_.processes.capture(pid);
}

std::expected<std::uint32_t, protocol::CoreError> OwnerProcessOps::spawn(
    const std::string& entry_point, const std::vector<platform::EnvironmentVariable>& pairs) {
  platform::ChildSpec spec;
  spec.program = entry_point;
  spec.environment = upgrade_child_environment(services_.environment.variables(), pairs);
  auto child = services_.spawner.spawn(spec);
  if (!child) {
    return std::unexpected(protocol::CoreError::Io{
        fmt::format("self-update probe spawn failed at {}: {}", entry_point, child.error().reason())});
  }
  const std::uint32_t pid = child->pid();
  // A pid started again can only be a child reaped meanwhile: its old
  // handle names no process any more.
  children_.insert_or_assign(pid, std::move(*child));
  return pid;
}

std::optional<int> OwnerProcessOps::reap_if_ended(std::uint32_t pid) {
  auto it = children_.find(pid);
  if (it == children_.end()) return std::nullopt;
  auto ended = it->second.wait_exit(std::chrono::milliseconds{0});
  if (!ended || !*ended) return std::nullopt;
  const int code = exit_code_of(**ended);
  (void)it->second.reap();
  children_.erase(it);
  return code;
}

ChildStatus OwnerProcessOps::status(std::uint32_t pid) {
  if (auto code = reap_if_ended(pid)) return {ChildStatus::Kind::exited, *code};
  // An own child runs until its wait says it ended. A process whose main
  // thread has exited shows as a zombie while its other threads still
  // wind down, and cannot be reaped yet: taken for gone then, it would stay
  // held unreaped, its pid answering with the identity it started with, and
  // a supervisor would take the winner that ended for a live one.
  if (children_.contains(pid)) return {ChildStatus::Kind::running, 0};
  const bool gone = services_.processes.liveness(pid) == platform::ProcessLiveness::dead;
  return {gone ? ChildStatus::Kind::gone : ChildStatus::Kind::running, 0};
}

std::optional<int> OwnerProcessOps::wait_exit(std::uint32_t pid, std::chrono::nanoseconds longest) {
  const auto deadline = services_.clock.now_steady() + longest;
  for (;;) {
    if (auto code = reap_if_ended(pid)) return code;
    if (!children_.contains(pid) && services_.processes.liveness(pid) == platform::ProcessLiveness::dead)
      return std::nullopt;
    if (services_.clock.now_steady() >= deadline) return std::nullopt;
    services_.clock.sleep_for(timings_.exit_poll);
  }
}

bool OwnerProcessOps::identity_matches(const BoundProcess& process) const {
  const auto now = services_.processes.capture(process.pid);
  return now && *now == process.identity;
}

CooperativeShutdownOutcome OwnerProcessOps::stop_by_mode(const BoundProcess& process, bool terminate) {
  switch (mode_) {
    case TerminationMode::none:
      return CooperativeShutdownOutcome::AlreadyGone;
    case TerminationMode::cooperative:
      return CooperativeShutdownOutcome::RefusedCooperative;
    case TerminationMode::terminate:
      break;
  }
  if (!terminate) return CooperativeShutdownOutcome::AlreadyGone;
  // The handle pins the process it was opened on; the identity is read
  // again only then, so the signal can reach nobody but the process judged.
  auto handle = platform::ProcessHandle::open(process.pid);
  if (!handle || !*handle || (*handle)->ended() || !identity_matches(process)) {
    return CooperativeShutdownOutcome::AlreadyGone;
  }
  if (!(*handle)->signal(platform::ChildSignal::kill)) return CooperativeShutdownOutcome::AlreadyGone;
  return CooperativeShutdownOutcome::Signaled;
}

CooperativeShutdownOutcome OwnerProcessOps::terminate_bound(const BoundProcess& process, std::string_view nonce,
                                                            std::optional<std::string_view> expected_nonce,
                                                            StopRoute route) {
  const bool matches = identity_matches(process);
  if (!expected_nonce) {
    return matches ? CooperativeShutdownOutcome::RefusedNonceMismatch : CooperativeShutdownOutcome::AlreadyGone;
  }
  const bool same_nonce = selfupdate_records::bytes_eq_constant_time(nonce, *expected_nonce);
  if (!matches) return CooperativeShutdownOutcome::AlreadyGone;
  if (!same_nonce) return CooperativeShutdownOutcome::RefusedNonceMismatch;
  if (route == StopRoute::by_pid) return stop_by_mode(process, true);
  if (kill_registered(process.pid)) return CooperativeShutdownOutcome::Signaled;
  return stop_by_mode(process, false);
}

CooperativeShutdownReply OwnerProcessOps::cooperative_shutdown(const selfupdate_records::SelfUpdateLayout& layout,
                                                               const BoundProcess& process, std::string_view nonce) {
  if (mode_ != TerminationMode::cooperative) return CooperativeShutdownReply::refused;
  if (!identity_matches(process)) return CooperativeShutdownReply::refused;
  auto record = discovery::read_discovery(services_.files, layout.root);
  if (!record || record->pid != process.pid) return CooperativeShutdownReply::refused;
  std::string request;
  protocol::serialize_cooperative_shutdown_request_json(
      {std::string(protocol::kCooperativeShutdownProtocol), process.pid, process.identity.boot_identity,
       std::string(nonce)},
      request);
  request.push_back('\n');
  auto answer = first_line_exchange(record->endpoint, std::move(request), timings_.shutdown_exchange);
  if (!answer) return CooperativeShutdownReply::refused;
  return read_cooperative_shutdown_reply(*answer);
}

bool OwnerProcessOps::kill_registered(std::uint32_t pid) {
  auto it = children_.find(pid);
  if (it == children_.end()) return false;
  platform::Child child = std::move(it->second);
  children_.erase(it);
  kill_and_reap(child);
  return true;
}

}  // namespace launcher_core::selfupdate_handoff
