#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checker/checker_context.hpp"
#include "checker/update_targets.hpp"
#include "protocol/core_error.hpp"

// The first step of an update check: which channels are due, and their
// signed manifests and sidecars fetched from the release origin. Nothing
// here writes a file; the checker state is only read.
namespace launcher_core::checker {

// Where releases are published when no origin is given.
[[nodiscard]] std::string production_release_origin();

inline constexpr std::uint64_t kManifestMaxBytes = 262'144;
inline constexpr std::uint64_t kSidecarMaxBytes = 4'096;
// The most fetches of one check that run at once.
inline constexpr std::size_t kMostConcurrentFetches = 8;

struct UpdateFetchRequest {
  std::string url;
  std::uint64_t max_bytes = 0;  // the largest body accepted
};

using FetchResult = std::expected<std::string, protocol::CoreError>;
using FetchResults = std::vector<FetchResult>;

// Runs the fetch of a check's requests and gives one result per request,
// in request order. The owner runs `update_fetch_documents` on a worker
// thread of its own; empty: on the calling thread.
using FetchRunner = std::function<FetchResults(const std::vector<UpdateFetchRequest>&)>;

enum class FetchForce : std::uint8_t { due_only, every_target };

// An origin override or the production origin: an absolute URL
// (`InvalidArgument` {"check_updates", "update endpoint origin does not
// parse: {}"}), http or https ("update endpoint origin scheme must be
// http(s)"), without user name or password ("update endpoint origin must
// not embed credentials").
[[nodiscard]] std::expected<void, protocol::CoreError> update_endpoint_validate(std::string_view origin);

// "<origin>/<game>/<channel>/manifest.json", every trailing "/" of the
// origin removed; the sidecar is the same with ".sig" appended.
[[nodiscard]] std::string update_manifest_url(std::string_view origin, const GameChannel& target);

// The targets the check fetches, in order: all with `every_target`, else
// those `channel_check_due` admits for their snapshot in `state`.
[[nodiscard]] std::vector<GameChannel> update_due_targets(const CheckerState& state,
                                                          const std::vector<GameChannel>& targets,
                                                          std::uint32_t poll_minutes, std::uint64_t now,
                                                          FetchForce force);

// In order: a fixture anchor outside dev mode is refused ("fixture trust
// anchors are dev-only; refused in production mode"); the origin (the
// override, else production) is validated; the state is loaded (its error
// returned); the due targets are chosen; a set cancellation flag is
// `Cancelled` {"scheduler-poll"}; then each due target's sidecar and
// manifest are fetched together. A target gets its pair when both bodies
// arrived, else the first failure; targets not due get no entry. No
// due target: no request at all, and an empty map.
[[nodiscard]] std::expected<ChannelDocuments, protocol::CoreError> update_fetch_channel_documents(
    const CheckerContext& context, const std::vector<GameChannel>& targets, const std::optional<std::string>& origin,
    const CheckerAnchorSource& anchor, std::uint64_t now, FetchForce force, const FetchRunner& run = {});

// Fetches every request through one guarded client whose policy admits
// exactly the requests' origins, at most kMostConcurrentFetches at a time,
// on the calling thread and helpers it starts and joins. Per request: the
// body, or the first failure: the client (every result a copy of "failed
// to construct guarded HTTP client: {}"), the policy, the transport, a
// stall, a body past `max_bytes` ("update response exceeds the size bound
// for {}", ending the transfer), or "update fetch task failed". A body
// must arrive whole within the body stall of its headers ("http body
// stalled for {}"), besides each chunk within it. The status
// is not examined: an error page's body fails the verification that
// follows. Each fetch logs "update document fetched" (url, ms, ok).
[[nodiscard]] FetchResults update_fetch_documents(const std::vector<UpdateFetchRequest>& requests,
                                                  const network::HttpClientSettings& http, FetchStalls stalls = {});

}  // namespace launcher_core::checker
