/*
 * Chooses the Java that runs a launch and pins it to the instance in the owner state. On the dev
 * opt-in path the system Java is resolved and pinned under a fixed identity. Every other path
 * reconciles the manifest's runtime through a fetcher bound to the network policy of the runtime
 * URL, then pins it by its digest. The pin is taken only after the Java is resolved, under its own
 * short hold of the owner state.
 */
#include "supervision/java_selection.hpp"

#include <fmt/format.h>

#include "network/guarded_fetcher.hpp"
#include "network/network_policy.hpp"
#include "platform/random.hpp"
#include "runtime/dev_runtime.hpp"
#include "runtime/reconcile_worker.hpp"

namespace launcher_core::supervision {

namespace {

using protocol::CoreError;

// The owner state is taken only for the pin, and a failure to lock it becomes the launch's error.
std::expected<void, CoreError> pin_runtime(Supervisor& supervisor, const std::string& instance_id,
                                           const std::string& identity) {
  auto state = owner_state_lock(supervisor);
  if (!state) return std::unexpected(state.error());
  (*state)->pin_instance_runtime(owner_state::RuntimePin{identity, instance_id});
  return {};
}

std::expected<SelectedJava, CoreError> system_java(Supervisor& supervisor, const PrepareInputs& in) {
  auto java = runtime::system_java_resolve(supervisor.services, in.request.game, runtime::kMinimumSystemJava,
                                           platform::lookup_in(supervisor.services.environment), supervisor.java_probe);
  if (!java) return std::unexpected(java.error());
  const std::string identity(owner_state::kSystemJavaPin);
  // A failed pin leaves the resolved Java unused and fails the launch.
  if (auto pinned = pin_runtime(supervisor, in.instance_id, identity); !pinned) {
    return std::unexpected(pinned.error());
  }
  return SelectedJava{std::move(*java), identity, true};
}

std::expected<SelectedJava, CoreError> cached_runtime(Supervisor& supervisor, const PrepareInputs& in) {
  auto store = supervisor_runtime_store(supervisor);
  if (!store) return std::unexpected(store.error());
  auto client = network::guarded_http_client_new(network::network_policy_for_url(in.manifest.runtime.url));
  if (!client) return std::unexpected(client.error());
  const network::GuardedFetcher fetcher(std::move(*client));
  runtime::RuntimeOperation operation;
  // A fresh UUID per launch gives each reconcile its own operation id.
  operation.operation_id =
      fmt::format("launch-runtime-{}", platform::uuid_hyphenated(supervisor.services.random.uuid_v4()));
  // The reconcile takes the owner state only for its own protection
  // checks; a supervisor without one lends it an empty stand-in, and the
  // pin below then fails.
  auto state =
      supervisor.owner_state
          ? supervisor.owner_state
          : std::make_shared<owner_state::SharedOwnerState>(owner_state::OwnerState(supervisor.services.random));
  const runtime::RuntimeRequest request{in.request.game, in.manifest.runtime};
  // The supervisor's own reconcile function, when set, replaces the worker-based reconcile.
  auto resolved = supervisor.reconcile_runtime
                      ? supervisor.reconcile_runtime(*store, request, fetcher, operation, *state)
                      : runtime::reconcile_on_worker(*store, request, fetcher, operation, *state);
  if (!resolved) return std::unexpected(resolved.error());
  if (auto pinned = pin_runtime(supervisor, in.instance_id, resolved->digest); !pinned) {
    return std::unexpected(pinned.error());
  }
  // The runtime is named by its digest and is marked as not the system Java.
  return SelectedJava{std::move(resolved->java), resolved->digest, false};
}

}  // namespace

bool system_java_chosen(const Supervisor& supervisor) {
  if (supervisor.mode != SupervisorMode::dev) return false;
  const auto value = platform::lookup_in(supervisor.services.environment)(runtime::kSystemJavaOptIn.data());
  // Any other value, such as "true" or "0", or an unset variable, keeps the cached runtime.
  return value && *value == "1";
}

std::expected<SelectedJava, CoreError> select_java(Supervisor& supervisor, const PrepareInputs& in) {
  return system_java_chosen(supervisor) ? system_java(supervisor, in) : cached_runtime(supervisor, in);
}

}  // namespace launcher_core::supervision
