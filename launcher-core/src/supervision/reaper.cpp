#include "supervision/reaper.hpp"

#include <fmt/format.h>

#include <chrono>
#include <variant>

#include "instances/launch_dirs.hpp"
#include "launch/java_snapshot.hpp"
#include "log/log.hpp"
#include "protocol/core_event.hpp"
#include "supervision/instance_record_publish.hpp"
#include "supervision/log_target.hpp"

namespace launcher_core::supervision {

namespace {

// The exit code a forced termination gives a client.
constexpr std::int32_t kTerminatedExitCode = 1;

}  // namespace

WaitResult exit_code_of(const platform::ChildExit& exit) {
  if (exit.kind == platform::ChildExit::Kind::signalled) return kTerminatedExitCode;
  return exit.code;
}

ExitOutcome classify_exit(const WaitResult& wait, bool stop_requested, bool timed_out, bool ready) {
  if (stop_requested) return ExitOutcome::stopped;
  if (timed_out) return ExitOutcome::timeout;
  if (!wait || *wait != 0) return ExitOutcome::crashed;
  if (ready) return ExitOutcome::stopped;
  return ExitOutcome::failed;
}

std::string_view short_digest(std::string_view text) { return text.substr(0, 12); }

std::string optional_code_text(const std::optional<std::int32_t>& code) {
  return code ? fmt::format("Some({})", *code) : std::string("None");
}

void crash_accounting(const ReaperContext& context, const WaitResult& wait) {
  const auto since = context.services.clock.now_system().time_since_epoch();
  const std::uint64_t now =
      since.count() < 0 ? 0
                        : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
  if (!context.accounting.record_crash) return;
  auto outcome =
      context.accounting.record_crash(context.game, context.channel, context.version_digest, context.generation, now);
  if (!outcome) {
    log::warn(kSuperviseLogTarget,
              fmt::format("crash accounting failed for {}: {}", context.instance_id, outcome.error().display()));
    return;
  }
  if (auto* counted = std::get_if<CrashCounted>(&*outcome)) {
    log::warn(kSuperviseLogTarget,
              fmt::format("crash {} in window for {}/{}@{} (code {})", counted->crashes, context.game, context.channel,
                          context.generation, optional_code_text(wait)));
  } else if (auto* quarantined = std::get_if<CrashQuarantined>(&*outcome)) {
    log::warn(kSuperviseLogTarget,
              fmt::format("digest {} for {}/{} quarantined until {} (crash loop)", short_digest(context.version_digest),
                          context.game, context.channel, quarantined->quarantined_until));
  }
}

void child_exit_finalize(const WaitResult& wait, ReaperContext context, bool by_termination_request) {
  launch::snapshot_remove(context.services.files, context.data_root, context.instance_id);
  // After the joins every line the client wrote has passed the pumps.
  for (auto& pump : context.pump_threads) (void)pump.join();

  // Looked for before the end is classified: a client that acknowledged
  // and ended at once has launched, and its attempt must stay for the
  // readiness wait to confirm, whichever of the two sees the end first.
  const bool acknowledged = context.ack && ack_matches(context.services.files, *context.ack);
  // A client still closing when a graceful stop stopped waiting ends later
  // by that request (a JVM reports it as 143): it closed as asked, which is
  // no crash, however late.
  const bool closed_as_asked = by_termination_request && context.close_requested && context.close_requested->load();
  const ExitOutcome outcome = classify_exit(
      wait, (context.stop_requested && context.stop_requested->load()) || closed_as_asked,
      context.timed_out && context.timed_out->load(), (context.ready && context.ready->load()) || acknowledged);
  const std::string tail = context.tail ? context.tail->text() : std::string();
  // Nothing reads the folder after this: the exit entry carries what it said.
  instances::ack_dir_remove(context.services.files, context.data_root, context.instance_id);

  if (outcome == ExitOutcome::failed || outcome == ExitOutcome::timeout) {
    if (context.accounting.abandon_attempt_locked) {
      (void)context.accounting.abandon_attempt_locked(context.game, context.channel, context.instance_id);
    }
  } else if (outcome == ExitOutcome::crashed && wait) {
    // An end whose code could not be learnt is reported as a crash, but it
    // is no evidence of one: it never counts toward a quarantine.
    crash_accounting(context, wait);
  }
  const std::string status(exit_status_word(outcome));

  if (context.owner_state) {
    std::optional<InstanceRecord> record;
    {
      // The registry takes the terminal status before its record is
      // written, so a "running" mark racing with this end either comes
      // first (and this write lands after it) or finds the end and leaves
      // the record alone.
      auto state = context.owner_state->lock();
      if (auto it = state->live_instances.find(context.instance_id); it != state->live_instances.end()) {
        it->second.status = status;
        record = it->second;
      }
    }
    if (record) instance_record_save(context.services.files, context.data_root, *record);
    auto state = context.owner_state->lock();
    state->untrack_pending_attempt(context.instance_id);
    state->unpin_instance_runtime(context.instance_id);
    state->release_profile_writer_lease(context.instance_id);
    if (outcome == ExitOutcome::crashed) {
      state->publish_event(protocol::CoreEvent::InstanceCrashed{context.instance_id, wait, tail});
    } else {
      state->publish_event(protocol::CoreEvent::InstanceStopped{context.instance_id, wait});
    }
  }

  if (context.tables) {
    context.tables->exited_instances.with([&](auto& exited) {
      exited.insert_or_assign(context.instance_id, InstanceExit{tail, wait, outcome, acknowledged});
    });
    context.tables->live_instances.with([&](auto& live) { live.erase(context.instance_id); });
  }
}

void reaper_run(std::shared_ptr<ReaperHandoff> handoff, ReaperContext context) {
  std::optional<platform::Child> child;
  {
    std::lock_guard lock(handoff->lock);
    child = std::move(handoff->child);
    handoff->child.reset();
  }
  WaitResult wait;
  bool by_termination_request = false;
  if (child) {
    auto ended = child->wait_exit(std::nullopt);
    // Reaped at once: the pid is free again, and nothing signals the
    // group of a reaped child.
    auto reaped = child->reap();
    if (ended && *ended && reaped) {
      wait = exit_code_of(*reaped);
      by_termination_request = platform::ended_by_termination_request(*reaped);
    }
  }
  if (context.drain) context.drain->start(context.services.clock.now_steady() + context.pump_settle);
  child_exit_finalize(wait, std::move(context), by_termination_request);
}

}  // namespace launcher_core::supervision
