#pragma once
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "owner_state/owner_state.hpp"
#include "platform/services.hpp"
#include "protocol/core_error.hpp"
#include "supervision/install_accounting.hpp"
#include "supervision/instance_registration.hpp"
#include "supervision/instance_tables.hpp"
#include "supervision/process_ops.hpp"
#include "supervision/supervision_waits.hpp"
#include "supervision/supervisor.hpp"

// Clients that outlived the owner which launched them: the start-up
// recovery keeps their records "running" or "starting" in the owner's
// registry, and the new supervisor adopts each with a watch thread that
// polls the process and retires the instance when it ends, as the reaper
// retires a child of its own. The exit code of an adopted client is never
// known: an end nobody asked for while it ran is reported as a crash
// (`InstanceCrashed` with no code) but never counted toward a crash loop.
namespace launcher_core::supervision {

// What one watch thread owns.
struct AdoptionWatch {
  std::shared_ptr<InstanceTables> tables;
  std::shared_ptr<owner_state::SharedOwnerState> owner_state;
  std::optional<InstallAccounting> accounting;  // none: the supervisor has no install store
  std::string data_root;
  std::string instance_id;
  IdentityProbe identity_probe;
  platform::Services services;  // the supervisor's
  SupervisionWaits waits;
};

// Starts a detached "inst-adopt-<short id>" watch for every registry record
// that is running or starting, has no live entry, and has no watch yet. A
// watch that cannot start is logged and dropped. `Io` "owner state not
// configured" without an owner state.
[[nodiscard]] std::expected<void, protocol::CoreError> supervisor_adopt_instances(
    Supervisor& supervisor, const ThreadStarter& start_thread = platform::NamedThread::spawn);

// How an adopted client's end is classified: stopped when a stop asked for
// it, failed when its record still said "starting", crashed otherwise.
[[nodiscard]] ExitOutcome adopted_exit_outcome(bool stop_requested, std::string_view last_status);

// The body of a watch thread: polls until the client ends (or someone else
// retires the record), then retires it; always ends through
// `adopted_watch_release`.
void adopted_instance_watch(AdoptionWatch watch);

// The watch of `instance_id` has ended: drops the id from `adopted_watches`,
// then from `adopted_stop_requests`.
void adopted_watch_release(InstanceTables& tables, std::string_view instance_id);

}  // namespace launcher_core::supervision
