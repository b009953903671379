#include <fmt/format.h>

#include <memory>

#include "api/handlers.hpp"
#include "network/guarded_fetcher.hpp"
#include "network/network_policy.hpp"
#include "platform/known_folders.hpp"
#include "platform/random.hpp"
#include "runtime/dev_runtime.hpp"
#include "runtime/reconcile_worker.hpp"
#include "text/utf8.hpp"

namespace launcher_core::api {
namespace {

// The source of the runtime archive: the guarded fetch, admitting only the
// origin of the archive's URL, with its 30 s header and 60 s body stalls.
std::expected<std::unique_ptr<network::ArtifactSource>, CoreError> runtime_archive_source(const std::string& url) {
  auto client = network::guarded_http_client_new(network::network_policy_for_optional_url(url));
  if (!client) return std::unexpected(std::move(client.error()));
  return std::make_unique<network::GuardedFetcher>(std::move(*client));
}

}  // namespace

// Resolves a Java runtime from an envelope: the opted-in system Java, or
// the descriptor's runtime reconciled in the dev runtime cache on a worker
// thread of its own. The owner state is locked only for the reconcile's
// protection checks, never for its download, unpacking or smoke test.
HandlerResult<protocol::DevResolveRuntimeResponse> handle_dev_resolve_runtime(
    CommandContext& context, protocol::DevResolveRuntimeRequest request) {
  if (auto gate = dev_mode_gate(context.dev(), DevResolveRuntime::name); !gate) {
    return std::unexpected(std::move(gate.error()));
  }
  auto spec = runtime::dev_runtime_envelope_parse(request.descriptor);
  if (!spec) return std::unexpected(std::move(spec.error()));
  if (!spec->runtime) {
    auto java = runtime::system_java_dev_optin(context.services(), spec->game, runtime::kMinimumSystemJava,
                                               platform::lookup_in(context.services().environment));
    if (!java) return std::unexpected(std::move(java.error()));
    return protocol::DevResolveRuntimeResponse{text::utf8_lossy(*java)};
  }

  auto store = context.dev_runtime_store();
  if (!store) return std::unexpected(std::move(store.error()));
  auto source = runtime_archive_source(spec->runtime->url);
  if (!source) return std::unexpected(std::move(source.error()));
  runtime::RuntimeOperation operation;
  operation.operation_id = fmt::format("runtime-{}", platform::uuid_hyphenated(context.services().random.uuid_v4()));
  auto state = context.owner_state();
  if (!state)
    state = std::make_shared<owner_state::SharedOwnerState>(owner_state::OwnerState(context.services().random));
  const runtime::RuntimeRequest runtime_request{spec->game, std::move(*spec->runtime), spec->arch, spec->os};

  auto resolved = runtime::reconcile_on_worker(*store, runtime_request, **source, operation, *state);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  return protocol::DevResolveRuntimeResponse{text::utf8_lossy(resolved->java)};
}

}  // namespace launcher_core::api
