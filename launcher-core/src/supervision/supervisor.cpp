/*
 * Builds the owner's supervisor and guards the slots that may be replaced after it is built.
 * supervisor_for_owner makes a relative data root absolute, builds the supervisor through
 * supervisor_new, sets a 10 s implicit readiness delay, installs whichever stores it was given and
 * only then adopts the clients that outlived the previous owner. Each slot (install store, runtime
 * store, process operations, window operations, identity probe, accounting factory) sits behind
 * its own mutex. The getters hand out a copy or a shared pointer to a const table, so a caller
 * keeps the value it read even after a setter replaces the slot.
 */
#include "supervision/supervisor.hpp"

#include "supervision/install_accounting.hpp"
#include "supervision/instance_adoption.hpp"

namespace launcher_core::supervision {

// The process operations start as the system ones over the services' process probe, held as a
// pointer to const so supervisor_set_process_ops swaps the pointer rather than changing a table in
// use.
Supervisor::Supervisor(platform::Services services)
    : services(services), process_ops(std::make_shared<const ProcessOps>(system_process_ops(services.processes))) {}

std::expected<std::shared_ptr<Supervisor>, protocol::CoreError> supervisor_for_owner(
    platform::Services services, std::string data_root, std::shared_ptr<owner_state::SharedOwnerState> owner_state,
    SupervisorMode mode, std::optional<install::InstallStore> install_store,
    std::optional<runtime::RuntimeStore> runtime_store) {
  // A client runs in a directory of its own and is handed paths beneath
  // the data root (a relative session file it would even refuse): a
  // relative root is taken from the owner's working directory, once.
  if (!data_root.starts_with('/')) {
    // For example, "data" read from the working directory "/srv" becomes "/srv/data"; when the
    // working directory cannot be read, the root stays relative.
    if (auto cwd = platform::current_directory()) data_root = *cwd + "/" + data_root;
  }
  auto supervisor = supervisor_new(services, std::move(data_root), std::move(owner_state), mode);
  supervisor->implicit_ready_delay = std::chrono::seconds(10);
  if (install_store) supervisor_set_install_store(*supervisor, std::move(*install_store));
  if (runtime_store) supervisor_set_runtime_store(*supervisor, std::move(*runtime_store));
  // Adoption runs last, after the settings and stores are in place, and its error is the only way
  // this function fails.
  if (auto adopted = supervisor_adopt_instances(*supervisor); !adopted) return std::unexpected(adopted.error());
  return supervisor;
}

std::shared_ptr<Supervisor> supervisor_new(platform::Services services, std::string data_root,
                                           std::shared_ptr<owner_state::SharedOwnerState> owner_state,
                                           SupervisorMode mode) {
  auto supervisor = std::make_shared<Supervisor>(services);
  supervisor->data_root = std::move(data_root);
  supervisor->owner_state = std::move(owner_state);
  supervisor->mode = mode;
  // The default factory; tests replace it to stand in for the install state's attempt and crash
  // operations.
  supervisor->install_accounting_for = install_accounting_over;
  return supervisor;
}

void supervisor_set_install_store(Supervisor& supervisor, install::InstallStore store) {
  std::lock_guard lock(supervisor.install_store_mutex);
  supervisor.install_store = std::move(store);
}

std::expected<install::InstallStore, protocol::CoreError> supervisor_install_store(const Supervisor& supervisor) {
  std::lock_guard lock(supervisor.install_store_mutex);
  // The store is returned by value, so the caller's copy does not depend on the lock once it is
  // released.
  if (!supervisor.install_store) return std::unexpected(protocol::CoreError::Io{"install root not configured"});
  return *supervisor.install_store;
}

void supervisor_set_runtime_store(Supervisor& supervisor, runtime::RuntimeStore store) {
  std::lock_guard lock(supervisor.runtime_store_mutex);
  supervisor.runtime_store = std::move(store);
}

std::expected<runtime::RuntimeStore, protocol::CoreError> supervisor_runtime_store(const Supervisor& supervisor) {
  std::lock_guard lock(supervisor.runtime_store_mutex);
  if (!supervisor.runtime_store) return std::unexpected(protocol::CoreError::Io{"runtime root not configured"});
  return *supervisor.runtime_store;
}

InstallAccounting supervisor_install_accounting(const Supervisor& supervisor, const install::InstallStore& store) {
  std::lock_guard lock(supervisor.install_accounting_mutex);
  // An empty factory falls back to install_accounting_over, so clearing it still yields working
  // operations.
  return supervisor.install_accounting_for ? supervisor.install_accounting_for(store) : install_accounting_over(store);
}

std::expected<owner_state::SharedOwnerState::Lock, protocol::CoreError> owner_state_lock(const Supervisor& supervisor) {
  if (!supervisor.owner_state) return std::unexpected(protocol::CoreError::Io{"owner state not configured"});
  return supervisor.owner_state->lock();
}

std::shared_ptr<const ProcessOps> supervisor_process_ops(const Supervisor& supervisor) {
  std::lock_guard lock(supervisor.process_ops_mutex);
  return supervisor.process_ops;
}

void supervisor_set_process_ops(Supervisor& supervisor, ProcessOps ops) {
  std::lock_guard lock(supervisor.process_ops_mutex);
  // Callers that already hold the previous table keep it alive through their shared pointer and
  // finish with it.
  supervisor.process_ops = std::make_shared<const ProcessOps>(std::move(ops));
}

std::shared_ptr<const WindowOps> supervisor_window_ops(const Supervisor& supervisor) {
  std::lock_guard lock(supervisor.window_ops_mutex);
  return supervisor.window_ops;
}

void supervisor_set_window_ops(Supervisor& supervisor, WindowOps ops) {
  std::lock_guard lock(supervisor.window_ops_mutex);
  supervisor.window_ops = std::make_shared<const WindowOps>(std::move(ops));
}

IdentityProbe supervisor_identity_probe(const Supervisor& supervisor) {
  std::lock_guard lock(supervisor.identity_probe_mutex);
  // Without a held probe, a default one over the services' process probe is built anew on every
  // call.
  return supervisor.identity_probe ? *supervisor.identity_probe : default_identity_probe(supervisor.services.processes);
}

}  // namespace launcher_core::supervision
