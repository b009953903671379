#pragma once
#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "install/install_store.hpp"
#include "instances/supervisor_interface.hpp"
#include "network/chunk_sink.hpp"
#include "owner_state/owner_state.hpp"
#include "platform/environment.hpp"
#include "platform/services.hpp"
#include "protocol/core_error.hpp"
#include "runtime/java_probe.hpp"
#include "runtime/java_probe_cache.hpp"
#include "runtime/runtime_operation.hpp"
#include "runtime/runtime_store.hpp"
#include "supervision/install_accounting.hpp"
#include "supervision/instance_tables.hpp"
#include "supervision/process_ops.hpp"
#include "supervision/supervision_waits.hpp"
#include "supervision/window_ops.hpp"

// The owner's instance supervisor of one data root: the launch and
// supervision settings, the instance tables, the install store, the owner
// state and the process operations that every supervision step goes
// through. Shared by the command handlers; the threads that outlive a
// command hold the tables (and what they need) directly, never the
// supervisor.
namespace launcher_core::supervision {

enum class SupervisorMode : std::uint8_t { production, dev };

// Stands in for the launch's runtime reconcile (tests); none: the real one,
// run on a worker thread of its own (runtime::reconcile_on_worker).
using LaunchRuntimeReconcile = std::function<std::expected<runtime::ResolvedRuntime, protocol::CoreError>(
    const runtime::RuntimeStore&, const runtime::RuntimeRequest&, const network::ArtifactSource&,
    const runtime::RuntimeOperation&, owner_state::SharedOwnerState&)>;

// The command operations are the owner's seam onto the supervisor, each in
// a file of its own. `launch` admits a client (launch_admission.cpp), then
// chooses its Java and spawns it (launch_prepare.cpp, client_spawn.cpp).
// `stop_instance` (instance_stop.cpp) kills a live client's process tree at
// once when forced; a graceful stop asks it to close and waits the grace,
// and kills it only when no request could reach it (a client that got the
// request and still runs answers not stopped). A client known only from
// the registry is killed once its identity is proven; one that already
// ended answers stopped. `focus_instance` (instance_focus.cpp) brings a
// client's window forward while its pid still names the process known;
// `list_instances` (instance_list.cpp) gives every known instance with the
// status its process still bears out.
struct Supervisor final : instances::Supervisor {
  // Over `services`: every file, clock reading, sleep, process look, start
  // and random draw of the supervision goes through them. What they refer
  // to must outlive every thread the supervisor starts (the reapers, the
  // log pumps, the adoption watches); the owner's are the program's own.
  explicit Supervisor(platform::Services services);

  instances::SupervisorResult<protocol::LaunchResponse> launch(protocol::LaunchRequest request,
                                                               instances::LaunchCallbacks callbacks) override;
  instances::SupervisorResult<protocol::StopInstanceResponse> stop_instance(const std::string& instance_id,
                                                                            instances::StopMode mode) override;
  instances::SupervisorResult<protocol::FocusInstanceResponse> focus_instance(const std::string& instance_id) override;
  instances::SupervisorResult<protocol::ListInstancesResponse> list_instances(
      const std::optional<std::string>& game) override;

  // What the supervision reaches the system through; fixed. Its
  // environment is the owner's own, read by each launch: the opt-in of the
  // dev system Java, where that Java is looked for, and the allowlisted
  // variables a client inherits.
  const platform::Services services;

  // Settings: fixed before the supervisor is shared.
  std::string data_root;
  std::optional<std::string> client_home;  // the user's own home, on the default data root only
  std::chrono::milliseconds readiness_timeout{30'000};
  std::chrono::milliseconds stop_grace{5'000};
  std::optional<std::chrono::milliseconds> implicit_ready_delay;
  SupervisorMode mode = SupervisorMode::production;
  // How long the log pumps keep reading after the client ended: a process
  // the client left behind holding its output does not keep the end from
  // settling longer than this.
  std::chrono::milliseconds pump_settle{2'000};
  SupervisionWaits waits;
  // The readiness wait's poll period, how long a live client must stay
  // unchanged after the implicit delay, and how long a teardown waits for
  // the reaper to confirm the end.
  std::chrono::milliseconds readiness_poll{50};
  std::chrono::milliseconds implicit_ready_hold{750};
  std::chrono::milliseconds exit_confirm_wait{5'000};
  // The launches of one owner ask a system Java once while it stays the
  // same file.
  runtime::JavaProbeOptions java_probe{.cache = std::make_shared<runtime::JavaProbeCache>()};

  std::shared_ptr<InstanceTables> tables = std::make_shared<InstanceTables>();
  std::shared_ptr<owner_state::SharedOwnerState> owner_state;  // none: "owner state not configured"

  // Slots, each behind its own lock; read through the accessors below.
  mutable std::mutex install_store_mutex;
  std::optional<install::InstallStore> install_store;
  mutable std::mutex runtime_store_mutex;
  std::optional<runtime::RuntimeStore> runtime_store;
  LaunchRuntimeReconcile reconcile_runtime;
  mutable std::mutex process_ops_mutex;
  std::shared_ptr<const ProcessOps> process_ops;  // over the services' probe
  mutable std::mutex identity_probe_mutex;
  std::optional<IdentityProbe> identity_probe;
  mutable std::mutex window_ops_mutex;
  std::shared_ptr<const WindowOps> window_ops = std::make_shared<const WindowOps>(system_window_ops());
  // The install state's launch-attempt and crash operations over the held
  // install store; tests replace it.
  mutable std::mutex install_accounting_mutex;
  std::function<InstallAccounting(const install::InstallStore&)> install_accounting_for;
};

// The owner's supervisor of `data_root`, as its first command that needs one
// builds it: the defaults, an implicit readiness after 10 s, and the
// owner's install store when it has one; then the clients that outlived
// the previous owner are adopted. Fails only when the adoption cannot read
// the owner state.
[[nodiscard]] std::expected<std::shared_ptr<Supervisor>, protocol::CoreError> supervisor_for_owner(
    platform::Services services, std::string data_root, std::shared_ptr<owner_state::SharedOwnerState> owner_state,
    SupervisorMode mode, std::optional<install::InstallStore> install_store,
    std::optional<runtime::RuntimeStore> runtime_store = {});

// A supervisor with the settings' defaults; it cannot fail.
[[nodiscard]] std::shared_ptr<Supervisor> supervisor_new(platform::Services services, std::string data_root,
                                                         std::shared_ptr<owner_state::SharedOwnerState> owner_state,
                                                         SupervisorMode mode);

void supervisor_set_install_store(Supervisor& supervisor, install::InstallStore store);
// A copy of the held install store, or `Io` "install root not configured".
[[nodiscard]] std::expected<install::InstallStore, protocol::CoreError> supervisor_install_store(
    const Supervisor& supervisor);
// The install operations over `store`.
[[nodiscard]] InstallAccounting supervisor_install_accounting(const Supervisor& supervisor,
                                                              const install::InstallStore& store);
void supervisor_set_runtime_store(Supervisor& supervisor, runtime::RuntimeStore store);
// A copy of the held runtime store, or `Io` "runtime root not configured".
[[nodiscard]] std::expected<runtime::RuntimeStore, protocol::CoreError> supervisor_runtime_store(
    const Supervisor& supervisor);
// The locked owner state, or `Io` "owner state not configured".
[[nodiscard]] std::expected<owner_state::SharedOwnerState::Lock, protocol::CoreError> owner_state_lock(
    const Supervisor& supervisor);
[[nodiscard]] std::shared_ptr<const ProcessOps> supervisor_process_ops(const Supervisor& supervisor);
void supervisor_set_process_ops(Supervisor& supervisor, ProcessOps ops);
[[nodiscard]] std::shared_ptr<const WindowOps> supervisor_window_ops(const Supervisor& supervisor);
void supervisor_set_window_ops(Supervisor& supervisor, WindowOps ops);
// The held probe, or the one over the services' probe when none is held.
[[nodiscard]] IdentityProbe supervisor_identity_probe(const Supervisor& supervisor);

}  // namespace launcher_core::supervision
