#include "supervision/instance_registration.hpp"

#include <fmt/format.h>

#include "instances/instance_ids.hpp"
#include "launch/java_snapshot.hpp"
#include "protocol/core_event.hpp"
#include "supervision/client_log_pump.hpp"
#include "supervision/instance_record_publish.hpp"
#include "supervision/reaper.hpp"

namespace launcher_core::supervision {

namespace {

// Ends the child at once (SIGKILL to its group: the code a forced end
// reports is 1) and collects it.
void terminate_and_wait(platform::Child& child) {
  (void)child.signal_group(platform::ChildSignal::kill);
  (void)child.wait_exit(std::nullopt);
  (void)child.reap();
}

// What every failed stage removes: the attempt, the snapshot, and, when it
// got that far, the live entry and the registry's record copy; the record
// file last.
enum class Registered : std::uint8_t { no, yes };

void remove_traces(Supervisor& supervisor, const StartedInstance& started, const InstallAccounting& accounting,
                   Registered registered) {
  (void)accounting.abandon_attempt_locked(started.game, started.channel, started.instance_id);
  launch::snapshot_remove(supervisor.services.files, supervisor.data_root, started.instance_id);
  if (registered == Registered::yes) {
    supervisor.tables->live_instances.with([&](auto& live) { live.erase(started.instance_id); });
    if (auto state = owner_state_lock(supervisor)) (*state)->live_instances.erase(started.instance_id);
  }
  instance_record_remove(supervisor.services.files, supervisor.data_root, started.instance_id);
}

// What the registration shares with the pumps and the reaper of one
// instance: the flags of the readiness wait and of a stop, the log tail and
// the pumps' drain.
struct Registration {
  LaunchFlags flags{new_flag(), new_flag()};
  SharedFlag stop_requested = new_flag();
  SharedFlag close_requested = new_flag();
  std::shared_ptr<LogTail> tail = std::make_shared<LogTail>();
  std::shared_ptr<PumpDrain> drain = std::make_shared<PumpDrain>();
};

// The instance enters the live table, with the flags a stop sets.
Registration register_live(Supervisor& supervisor, const StartedInstance& started) {
  Registration registration;
  supervisor.tables->live_instances.with([&](auto& live) {
    live.insert_or_assign(started.instance_id,
                          LiveInstance{started.identity, started.profile, started.launch_dirs,
                                       registration.stop_requested, started.pid, registration.close_requested});
  });
  return registration;
}

// Ends the child and lets its pumps read only until the settle passes.
void end_child(Supervisor& supervisor, platform::Child& child, PumpDrain& drain) {
  terminate_and_wait(child);
  drain.start(supervisor.services.clock.now_steady() + supervisor.pump_settle);
}

// The two log pumps, both started whatever happens to the first. When
// either cannot start, the child is ended and the one that started is left
// to drain on its own: `Io` "log pump spawn failed".
std::expected<std::vector<platform::NamedThread>, protocol::CoreError> start_pumps(Supervisor& supervisor,
                                                                                   StartedInstance& started,
                                                                                   const Registration& registration,
                                                                                   const ThreadStarter& start_thread) {
  std::vector<platform::NamedThread> pumps;
  bool pump_failed = false;
  std::pair<const char*, std::unique_ptr<platform::ChildPipe>> pipes[] = {
      {"inst-pump-out-", started.child.take_stdout()}, {"inst-pump-err-", started.child.take_stderr()}};
  for (auto& [role, pipe] : pipes) {
    PumpInputs inputs{std::move(pipe),    started.client_log,  registration.tail,
                      registration.drain, started.instance_id, supervisor.services.clock};
    auto thread = start_thread(platform::ThreadOptions{instance_thread_name(role, started.instance_id), std::nullopt},
                               [inputs = std::move(inputs)]() mutable { client_log_pump(std::move(inputs)); });
    if (thread) {
      pumps.push_back(std::move(*thread));
    } else {
      pump_failed = true;
    }
  }
  if (!pump_failed) return pumps;
  end_child(supervisor, started.child, *registration.drain);
  for (auto& pump : pumps) pump.detach();
  return std::unexpected(protocol::CoreError::Io{"log pump spawn failed"});
}

// What the reaper of the instance works with.
ReaperContext reaper_context(const Supervisor& supervisor, const StartedInstance& started,
                             const Registration& registration, const InstallAccounting& accounting) {
  ReaperContext context{.services = supervisor.services};
  context.accounting = accounting;
  context.data_root = supervisor.data_root;
  context.instance_id = started.instance_id;
  context.game = started.game;
  context.channel = started.channel;
  context.version_digest = started.version_digest;
  context.generation = started.generation;
  context.owner_state = supervisor.owner_state;
  context.tables = supervisor.tables;
  context.stop_requested = registration.stop_requested;
  context.close_requested = registration.close_requested;
  context.timed_out = registration.flags.timed_out;
  context.ready = registration.flags.ready;
  if (!started.ack_dir.empty()) {
    context.ack = AckExpectation{started.ack_dir, started.game, started.channel, started.version_digest, started.nonce};
  }
  context.tail = registration.tail;
  context.drain = registration.drain;
  context.pump_settle = supervisor.pump_settle;
  return context;
}

// The reaper thread, handed the child and the pumps. When it cannot start,
// the child is ended and the pumps joined: `Io` "reaper spawn failed".
std::expected<void, protocol::CoreError> start_reaper(Supervisor& supervisor, StartedInstance& started,
                                                      const Registration& registration, ReaperContext context,
                                                      std::vector<platform::NamedThread> pumps,
                                                      const ThreadStarter& start_thread) {
  auto handoff = std::make_shared<ReaperHandoff>();
  handoff->child.emplace(std::move(started.child));
  // The pump handles travel beside the body, not in it: a reaper that does
  // not start must not join pumps whose child still runs.
  auto pump_handles = std::make_shared<std::vector<platform::NamedThread>>(std::move(pumps));
  auto reaper =
      start_thread(platform::ThreadOptions{instance_thread_name("inst-reap-", started.instance_id), std::nullopt},
                   [handoff, pump_handles, context = std::move(context)]() mutable {
                     context.pump_threads = std::move(*pump_handles);
                     reaper_run(handoff, std::move(context));
                   });
  if (reaper) {
    reaper->detach();
    return {};
  }
  // The body never ran: the child is still in the hand-off.
  std::optional<platform::Child> child;
  {
    std::lock_guard lock(handoff->lock);
    child = std::move(handoff->child);
    handoff->child.reset();
  }
  if (child) terminate_and_wait(*child);
  registration.drain->start(supervisor.services.clock.now_steady() + supervisor.pump_settle);
  for (auto& pump : *pump_handles) (void)pump.join();
  return std::unexpected(protocol::CoreError::Io{"reaper spawn failed"});
}

}  // namespace

std::string instance_thread_name(std::string_view role, std::string_view instance_id) {
  return fmt::format("{}{}", role, instances::short_id(instance_id));
}

std::expected<void, protocol::CoreError> instance_started_publish(Supervisor& supervisor, std::string_view instance_id,
                                                                  const InstanceRecord& record, std::string_view game,
                                                                  std::string_view channel, std::string_view profile,
                                                                  std::uint32_t pid) {
  auto state = owner_state_lock(supervisor);
  if (!state) return std::unexpected(state.error());
  const std::string id(instance_id);
  (*state)->launching_instances.erase(id);
  (*state)->live_instances.insert_or_assign(id, record);
  (*state)->publish_event(
      protocol::CoreEvent::InstanceStarted{id, std::string(game), std::string(channel), std::string(profile), pid});
  return {};
}

std::expected<LaunchFlags, protocol::CoreError> instance_supervision_start(Supervisor& supervisor,
                                                                           StartedInstance started,
                                                                           const ThreadStarter& start_thread) {
  const InstallAccounting accounting = supervisor_install_accounting(supervisor, started.install_store);
  if (auto announced = instance_started_publish(supervisor, started.instance_id, started.record, started.game,
                                                started.channel, started.profile, started.pid);
      !announced) {
    terminate_and_wait(started.child);
    remove_traces(supervisor, started, accounting, Registered::no);
    return std::unexpected(announced.error());
  }
  const Registration registration = register_live(supervisor, started);
  auto pumps = start_pumps(supervisor, started, registration, start_thread);
  if (!pumps) {
    remove_traces(supervisor, started, accounting, Registered::yes);
    return std::unexpected(pumps.error());
  }
  if (auto reaper =
          start_reaper(supervisor, started, registration, reaper_context(supervisor, started, registration, accounting),
                       std::move(*pumps), start_thread);
      !reaper) {
    remove_traces(supervisor, started, accounting, Registered::yes);
    return std::unexpected(reaper.error());
  }
  return registration.flags;
}

}  // namespace launcher_core::supervision
