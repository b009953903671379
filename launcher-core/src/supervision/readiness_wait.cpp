#include "supervision/readiness_wait.hpp"

#include <fmt/format.h>

#include <chrono>

#include "install/launch_attempts.hpp"
#include "log/log.hpp"
#include "supervision/instance_record_publish.hpp"
#include "supervision/log_target.hpp"
#include "supervision/process_tree_kill.hpp"
#include "supervision/reaper.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"

namespace launcher_core::supervision {

namespace {

using protocol::CoreError;

std::optional<InstanceExit> exit_entry(InstanceTables& tables, const std::string& instance_id) {
  return tables.exited_instances.with([&](auto& exited) -> std::optional<InstanceExit> {
    auto it = exited.find(instance_id);
    if (it == exited.end()) return std::nullopt;
    return it->second;
  });
}

// Ends the client's tree; the refusal, logged under `label`, as the
// " teardown refused: <text>" suffix, or nothing.
std::string kill_tree(Supervisor& supervisor, const ReadinessTarget& target, std::string_view label) {
  auto killed = process_tree_kill(*supervisor_process_ops(supervisor), target.pid, target.identity, true,
                                  supervisor.services.clock);
  if (killed) return {};
  log::warn(kSuperviseLogTarget, fmt::format("{} kill refused: {}", label, killed.error()));
  return fmt::format(" teardown refused: {}", killed.error());
}

// The reaper's exit entry of a client whose end this wait brought about or
// saw coming, waited for.
std::optional<InstanceExit> confirmed_end(Supervisor& supervisor, const ReadinessTarget& target) {
  return wait_exit_entry(supervisor.services.clock, *supervisor.tables, target.instance_id,
                         supervisor.exit_confirm_wait, supervisor.readiness_poll);
}

CoreError unresolved(const ReadinessTarget& target, std::string_view head, std::string_view suffix) {
  return CoreError::UnresolvedTermination{target.instance_id,
                                          fmt::format("{};{} child teardown unconfirmed", head, suffix)};
}

// The failure that an exit before readiness reports.
CoreError early_exit_failure(const InstanceExit& exit) {
  switch (exit.outcome) {
    case ExitOutcome::stopped:
      return CoreError::Io{"client stopped before reporting readiness"};
    case ExitOutcome::crashed: {
      std::string excerpt = log_excerpt(exit.log_tail, 500);
      if (excerpt.starts_with(": ")) excerpt.erase(0, 2);
      return CoreError::Io{
          fmt::format("client exited before readiness (code {}): {}", optional_code_text(exit.exit_code), excerpt)};
    }
    case ExitOutcome::failed:
      return CoreError::Io{fmt::format("client exited before readiness (code {}) without reporting readiness",
                                       optional_code_text(exit.exit_code))};
    case ExitOutcome::timeout:
      break;
  }
  return CoreError::Io{"readiness wait already timed out"};
}

CoreError early_exit(const InstallAccounting& accounting, const ReadinessTarget& target, const InstanceExit& exit) {
  if (accounting.abandon_attempt_locked) {
    (void)accounting.abandon_attempt_locked(target.request.game, target.request.channel, target.instance_id);
  }
  return early_exit_failure(exit);
}

CoreError readiness_timeout(Supervisor& supervisor, const InstallAccounting& accounting,
                            const ReadinessTarget& target) {
  // Set before the kill, so the reaper records the coming end as a timeout.
  target.flags.timed_out->store(true);
  const std::string suffix = kill_tree(supervisor, target, "readiness-timeout");
  if (accounting.abandon_attempt_locked) {
    (void)accounting.abandon_attempt_locked(target.request.game, target.request.channel, target.instance_id);
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(supervisor.readiness_timeout).count();
  if (auto exit = confirmed_end(supervisor, target)) {
    return CoreError::Io{fmt::format("readiness timeout after {}s waiting for the nonce ack{}", seconds,
                                     log_excerpt(exit->log_tail, 300))};
  }
  return unresolved(target, fmt::format("readiness timeout after {}s waiting for the nonce ack", seconds), suffix);
}

// Without an install store nothing can be confirmed or abandoned: the
// client is ended and the store's error reported.
CoreError no_install_store(Supervisor& supervisor, const ReadinessTarget& target, CoreError failure) {
  const std::string suffix = kill_tree(supervisor, target, "launch teardown");
  if (confirmed_end(supervisor, target)) {
    return failure;
  }
  return unresolved(target, failure.display(), suffix);
}

protocol::LaunchResponse response_of(const ReadinessTarget& target, std::string profile) {
  return protocol::LaunchResponse{
      target.instance_id, target.request.game,   target.request.channel, std::move(profile),
      target.pid,         target.version_digest, target.started_at,      target.request.operation_id};
}

// The acknowledgement or the implicit readiness arrived: the attempt is
// confirmed and the instance marked running. A client that acknowledged
// has launched, even when it ended within the same poll: the reaper saw its
// acknowledgement too, so it neither abandoned the attempt nor reported a
// failure, and the instance keeps the end status it gave. Only an end
// without an acknowledgement (the implicit readiness) is reported as an end.
std::expected<protocol::LaunchResponse, CoreError> confirm_ready(Supervisor& supervisor,
                                                                 const install::InstallStore& store,
                                                                 const InstallAccounting& accounting,
                                                                 const ReadinessTarget& target, std::string profile) {
  const auto& game = target.request.game;
  const auto& channel = target.request.channel;
  // A client that ended unacknowledged has had its attempt abandoned by the
  // reaper: its end is what to report, not the confirmation that can no
  // longer succeed.
  auto refused = [&](CoreError failure) -> std::expected<protocol::LaunchResponse, CoreError> {
    if (auto exit = exit_entry(*supervisor.tables, target.instance_id); exit && !exit->acknowledged) {
      return std::unexpected(early_exit(accounting, target, *exit));
    }
    return std::unexpected(launch_teardown(supervisor, accounting, target, std::move(failure)));
  };
  auto owner = install::install_pending_attempt_instance(store, game, channel, target.nonce);
  if (!owner) return refused(CoreError::Io{fmt::format("readiness confirm failed: {}", owner.error().display())});
  if (!*owner || **owner != target.instance_id) {
    return refused(CoreError::Io{"readiness confirm failed: attempt belongs to another instance"});
  }
  if (auto good = install::mark_good(store, game, channel, target.nonce); !good) {
    return refused(CoreError::Io{fmt::format("readiness confirm failed: {}", good.error().display())});
  }
  target.flags.ready->store(true);
  auto marked = instance_mark_running(supervisor, target.instance_id);
  if (!marked) return std::unexpected(launch_teardown(supervisor, accounting, target, marked.error()));
  std::optional<InstanceExit> exit;
  if (*marked == RunningMark::ended) {
    // The reaper gave the instance its end status; its exit entry follows.
    exit = confirmed_end(supervisor, target);
    if (!exit) return std::unexpected(unresolved(target, "client ended while its readiness was confirmed", ""));
  } else {
    exit = exit_entry(*supervisor.tables, target.instance_id);
  }
  if (exit && !exit->acknowledged) return std::unexpected(early_exit(accounting, target, *exit));
  return response_of(target, std::move(profile));
}

}  // namespace

std::string log_excerpt(std::string_view tail, std::size_t budget) {
  const std::string text = text::utf8_lossy(tail);
  std::string joined;
  std::string_view rest = text;
  bool in_word = false;
  while (!rest.empty()) {
    const auto sequence = text::decode_utf8(rest);
    const std::size_t length = sequence ? sequence->length : 1;
    if (sequence && text::is_white_space(sequence->code_point)) {
      in_word = false;
    } else {
      if (!in_word && !joined.empty()) joined += ' ';
      in_word = true;
      joined.append(rest.substr(0, length));
    }
    rest.remove_prefix(length);
  }
  if (joined.empty()) return {};
  std::size_t taken = 0;
  while (taken < joined.size()) {
    const std::size_t length = std::max<std::size_t>(text::utf8_sequence_length(joined.substr(taken)), 1);
    if (taken + length > budget) break;
    taken += length;
  }
  std::string out = ": " + joined.substr(0, taken);
  if (taken < joined.size()) out += "\u2026";
  return out;
}

std::expected<RunningMark, CoreError> instance_mark_running(Supervisor& supervisor, std::string_view instance_id) {
  const std::string id(instance_id);
  std::optional<InstanceRecord> record;
  {
    auto state = owner_state_lock(supervisor);
    if (!state) return std::unexpected(state.error());
    auto it = (*state)->live_instances.find(id);
    if (it == (*state)->live_instances.end()) return RunningMark::absent;
    if (it->second.status != "starting") return RunningMark::ended;
    it->second.status = "running";
    record = it->second;
  }
  (void)instance_record_publish(supervisor.services.files, supervisor.data_root, *record);
  // The end of the instance may have been given while the "running" record
  // was on its way to disk; this late write must not outlive it. Whoever
  // ended it set the registry first and wrote its record after, so either
  // that write comes after ours, or the registry already says so here and
  // the ended record is written once more.
  std::optional<InstanceRecord> ended;
  if (auto state = owner_state_lock(supervisor)) {
    auto it = (*state)->live_instances.find(id);
    if (it != (*state)->live_instances.end() && it->second.status != "running") ended = it->second;
  }
  if (ended) (void)instance_record_publish(supervisor.services.files, supervisor.data_root, *ended);
  return RunningMark::running;
}

CoreError launch_teardown(Supervisor& supervisor, const InstallAccounting& accounting, const ReadinessTarget& target,
                          CoreError failure) {
  supervisor.tables->live_instances.with([&](auto& live) {
    if (auto it = live.find(target.instance_id); it != live.end()) it->second.stop_requested->store(true);
  });
  const std::string suffix = kill_tree(supervisor, target, "fail_wait");
  if (accounting.abandon_attempt_locked) {
    (void)accounting.abandon_attempt_locked(target.request.game, target.request.channel, target.instance_id);
  }
  if (confirmed_end(supervisor, target)) {
    return failure;
  }
  return unresolved(target, failure.display(), suffix);
}

std::expected<protocol::LaunchResponse, CoreError> supervisor_wait_ready(Supervisor& supervisor,
                                                                         const ReadinessTarget& target) {
  std::string profile = supervisor.tables->live_instances.with([&](auto& live) {
    auto it = live.find(target.instance_id);
    return it == live.end() ? target.request.profile : it->second.profile;
  });
  auto store = supervisor_install_store(supervisor);
  if (!store) return std::unexpected(no_install_store(supervisor, target, store.error()));
  const InstallAccounting accounting = supervisor_install_accounting(supervisor, *store);

  platform::Clock& clock = supervisor.services.clock;
  const auto start = clock.now_steady();
  const auto deadline = start + supervisor.readiness_timeout;
  const IdentityProbe probe = supervisor_identity_probe(supervisor);
  // When the client was first seen alive and unchanged past the implicit
  // delay, in an unbroken run of polls; none outside such a run.
  bool implicit_timing = false;
  std::chrono::steady_clock::time_point implicit_since{};
  const AckExpectation expected{target.ack_dir, target.request.game, target.request.channel, target.version_digest,
                                target.nonce};
  for (;;) {
    if (ack_matches(supervisor.services.files, expected)) {
      return confirm_ready(supervisor, *store, accounting, target, std::move(profile));
    }

    bool implicit_held = false;
    if (supervisor.implicit_ready_delay && clock.now_steady() - start >= *supervisor.implicit_ready_delay) {
      auto now_identity = probe.identity_of ? probe.identity_of(target.pid) : std::nullopt;
      if (now_identity && *now_identity == target.identity && !exit_entry(*supervisor.tables, target.instance_id)) {
        implicit_held = true;
        if (!implicit_timing) {
          implicit_timing = true;
          implicit_since = clock.now_steady();
        } else if (clock.now_steady() - implicit_since >= supervisor.implicit_ready_hold) {
          return confirm_ready(supervisor, *store, accounting, target, std::move(profile));
        }
      }
    }
    if (!implicit_held) implicit_timing = false;

    if (auto exit = exit_entry(*supervisor.tables, target.instance_id)) {
      // Acknowledged, then ended and settled before this wait read the
      // file, which went with the instance.
      if (exit->acknowledged) return confirm_ready(supervisor, *store, accounting, target, std::move(profile));
      return std::unexpected(early_exit(accounting, target, *exit));
    }
    if (clock.now_steady() >= deadline) return std::unexpected(readiness_timeout(supervisor, accounting, target));
    clock.sleep_for(supervisor.readiness_poll);
  }
}

}  // namespace launcher_core::supervision
