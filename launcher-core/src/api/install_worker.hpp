#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/command_context.hpp"
#include "install/install_options.hpp"
#include "install/install_store.hpp"
#include "network/chunk_sink.hpp"
#include "protocol/core_error.hpp"
#include "protocol/install_contract.hpp"
#include "trust/verified_manifest.hpp"

// The install worker: runs one verified release's install on a worker
// thread of its own, ties the run to its operation id in the registry (so
// `cancel_operation` can stop it and later say what it committed),
// publishes its progress and its end as events, and shapes the answer.
namespace launcher_core::api {

using protocol::CoreError;

// Everything one install run needs besides the context.
struct InstallRun {
  install::InstallStore store;
  trust::VerifiedManifest verified;
  const network::ArtifactSource* source = nullptr;
  const protocol::InstallUpdateRequest* request = nullptr;
  // The request's `version`, as the road that chose the manifest parsed it.
  install::RequestedVersion selector;
  // Test seam of the staging (free space, progress pacing); the owner
  // leaves it as built.
  install::InstallOptions tuning;
};

// Attaches to (or creates) the registry entry of the request's operation
// id, runs the install on the install runner and waits for it, settles
// the registry and the events (finish_install_operation), and answers: the
// install's error unchanged, `{"up_to_date":true}`, or the three install
// keys.
[[nodiscard]] std::expected<protocol::InstallUpdateResponse, CoreError> install_update_worker(CommandContext& context,
                                                                                              InstallRun run);

// How the run ended, recorded: with an operation id, a success (or a
// failure after a commit) marks the entry committed and finished, and an
// uncommitted failure removes it. A success publishes `UpdateInstalled`
// (up to date included); an uncommitted verification failure publishes
// `VerificationMismatch`.
void finish_install_operation(CommandContext& context, const std::optional<std::string>& operation_id,
                              std::string_view game, std::string_view channel, std::uint64_t release_sequence,
                              const std::expected<install::InstallOutcome, CoreError>& result);

}  // namespace launcher_core::api
