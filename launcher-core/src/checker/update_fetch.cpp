/*
 * Fetches the signed manifest and its sidecar for each channel of an update check that is due.
 * `update_fetch_channel_documents` refuses a fixture anchor outside dev mode, validates the
 * origin, loads the checker state to pick the due targets and builds two requests per target. It
 * hands them to the runner or to `update_fetch_documents`, then pairs the results back by slot.
 * `update_fetch_documents` runs `fetch_task` per request in parallel over one guarded client, and
 * `fetch_one` streams each body into a string under its byte bound. Every result vector is indexed
 * by request position, which the `2 * i` pairing depends on.
 */
#include "checker/update_fetch.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "catalog/deployment.hpp"
#include "checker/checker_backoff.hpp"
#include "checker/checker_state.hpp"
#include "log/log.hpp"
#include "network/guarded_fetcher.hpp"
#include "network/network_policy.hpp"
#include "platform/parallel_for.hpp"
#include "url/url.hpp"

namespace launcher_core::checker {

namespace {

using protocol::CoreError;

// Every refusal in this file is `InvalidArgument` tagged with the operation "check_updates".
std::unexpected<CoreError> refused(std::string message) {
  return std::unexpected(CoreError(CoreError::InvalidArgument{"check_updates", std::move(message)}));
}

std::string_view without_trailing_slashes(std::string_view origin) {
  while (origin.ends_with('/')) origin.remove_suffix(1);
  return origin;
}

FetchResult fetch_one(const network::GuardedFetcher& fetcher, const UpdateFetchRequest& request) {
  std::string body;
  // The first test stops `max_bytes - chunk.size()` from wrapping when a chunk alone is too big.
  // With max 4096, a body of 4000 and a chunk of 200: 4000 > 3896, so the chunk is refused and the
  // transfer ends.
  const network::ChunkSink sink = [&](std::string_view chunk) -> std::expected<void, CoreError> {
    // Refused before it is appended: the bound is never overrun in memory.
    if (chunk.size() > request.max_bytes || body.size() > request.max_bytes - chunk.size()) {
      return std::unexpected(
          CoreError(CoreError::Io{fmt::format("update response exceeds the size bound for {}", request.url)}));
    }
    body.append(chunk);
    return {};
  };
  // A signed document or sidecar arrives whole within the body stall: an
  // origin dribbling bytes cannot hold the check, and the channel's
  // updates, for longer.
  auto head = network::http_fetch_with_stall_timeouts(fetcher, request.url, sink, network::BodyDeadline::whole_body);
  // Only a transport, stall or sink failure fails the fetch; the head itself is dropped.
  if (!head) return std::unexpected(std::move(head.error()));
  // Whatever the status: an error page is no signed document, and the
  // trusted verification refuses it.
  return body;
}

FetchResult fetch_task(const network::GuardedFetcher& fetcher, const UpdateFetchRequest& request) {
  const auto started = std::chrono::steady_clock::now();
  // Preset to failure so that an exception escaping `fetch_one` still leaves this slot with
  // "update fetch task failed".
  FetchResult result = std::unexpected(CoreError(CoreError::Io{"update fetch task failed"}));
  try {
    result = fetch_one(fetcher, request);
  } catch (...) {
    // An allocation failure ends this task only; its slot says so.
  }
  // Timed over the whole attempt, failures included; the log line carries the outcome as "ok".
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  log::info(kCheckerLogTarget, "update document fetched",
            {{"url", request.url}, {"ms", fmt::format("{}", ms.count())}, {"ok", result ? "true" : "false"}});
  return result;
}

}  // namespace

std::string production_release_origin() { return fmt::format("https://{}", catalog::deployment::kPrimaryClientHost); }

std::expected<void, CoreError> update_endpoint_validate(std::string_view origin) {
  // Only parsing, the scheme and embedded credentials are checked; a path or trailing slashes pass
  // and are trimmed when the URL is built.
  auto parsed = url::Url::parse(origin);
  if (!parsed) return refused(fmt::format("update endpoint origin does not parse: {}", parsed.error().describe()));
  if (parsed->scheme() != "http" && parsed->scheme() != "https") {
    return refused("update endpoint origin scheme must be http(s)");
  }
  if (!parsed->username().empty() || !parsed->password().empty()) {
    return refused("update endpoint origin must not embed credentials");
  }
  return {};
}

std::string update_manifest_url(std::string_view origin, const GameChannel& target) {
  return fmt::format("{}/{}/{}/manifest.json", without_trailing_slashes(origin), target.game, target.channel);
}

std::vector<GameChannel> update_due_targets(const CheckerState& state, const std::vector<GameChannel>& targets,
                                            std::uint32_t poll_minutes, std::uint64_t now, FetchForce force) {
  // Returns the targets unchanged, duplicates included, without consulting the state.
  if (force == FetchForce::every_target) return targets;
  // The default snapshot stands in for a channel absent under "<game>/<channel>"; whether that
  // counts as due is for `channel_check_due` to decide.
  static const ChannelSnapshot kNeverChecked;
  std::vector<GameChannel> due;
  for (const auto& target : targets) {
    auto found = state.channels.find(fmt::format("{}/{}", target.game, target.channel));
    const ChannelSnapshot& snapshot = found == state.channels.end() ? kNeverChecked : found->second;
    if (channel_check_due(snapshot, poll_minutes, now)) due.push_back(target);
  }
  return due;
}

std::expected<ChannelDocuments, CoreError> update_fetch_channel_documents(
    const CheckerContext& context, const std::vector<GameChannel>& targets, const std::optional<std::string>& origin,
    const CheckerAnchorSource& anchor, std::uint64_t now, FetchForce force, const FetchRunner& run) {
  // Checked before any state read or network use.
  if (anchor.kind == CheckerAnchorSource::Kind::fixture && context.dev_mode != CheckerDevMode::dev) {
    return refused("fixture trust anchors are dev-only; refused in production mode");
  }
  const std::string base = origin ? *origin : production_release_origin();
  if (auto valid = update_endpoint_validate(base); !valid) return std::unexpected(valid.error());
  auto state = checker_state_load(context.store.files(), context.random, context.state_dir);
  if (!state) return std::unexpected(state.error());
  const std::vector<GameChannel> due = update_due_targets(*state, targets, context.poll_minutes, now, force);
  // Checked after the state load and the due selection, before any request is built.
  if (context.cancelled()) return std::unexpected(CoreError(CoreError::Cancelled{std::string(kCheckOperationId)}));
  ChannelDocuments documents;
  // No due target means no client is built and no fetch runs.
  if (due.empty()) return documents;
  std::vector<UpdateFetchRequest> requests;
  requests.reserve(due.size() * 2);
  for (const auto& target : due) {
    const std::string manifest = update_manifest_url(base, target);
    // Sidecar first, manifest second: target i's sidecar lands in slot 2*i and its manifest in
    // slot 2*i+1, each with its own byte bound.
    requests.push_back({manifest + ".sig", kSidecarMaxBytes});
    requests.push_back({manifest, kManifestMaxBytes});
  }
  // A runner, when given, does the fetching; otherwise it runs here on the calling thread.
  FetchResults results = run ? run(requests) : update_fetch_documents(requests, context.http, context.stalls);
  // A runner that lost results counts them as failed tasks.
  results.resize(requests.size(), std::unexpected(CoreError(CoreError::Io{"update fetch task failed"})));
  for (std::size_t i = 0; i < due.size(); ++i) {
    FetchResult& sidecar = results[2 * i];
    FetchResult& manifest = results[2 * i + 1];
    // A placeholder, always overwritten by one of the branches below.
    std::expected<FetchedDocuments, CoreError> pair = std::unexpected(CoreError(CoreError::Io{""}));
    // When both fetches failed, the sidecar's error is the one kept.
    if (!sidecar) {
      pair = std::unexpected(std::move(sidecar.error()));
    } else if (!manifest) {
      pair = std::unexpected(std::move(manifest.error()));
    } else {
      pair = FetchedDocuments{std::move(*manifest), std::move(*sidecar)};
    }
    // A target listed twice has its later pair replace the earlier one.
    documents.insert_or_assign({due[i].game, due[i].channel}, std::move(pair));
  }
  return documents;
}

FetchResults update_fetch_documents(const std::vector<UpdateFetchRequest>& requests,
                                    const network::HttpClientSettings& http, FetchStalls stalls) {
  if (requests.empty()) return {};
  auto client = network::guarded_http_client_new(network::network_policy_from_requests(requests), http);
  // A client that cannot be built gives every slot a copy of its error.
  if (!client) return FetchResults(requests.size(), std::unexpected(client.error()));
  const network::GuardedFetcher fetcher(std::move(*client), stalls.header, stalls.body);
  // Preset failures make sure every slot holds a result even if its task never assigns one.
  FetchResults results(requests.size(), std::unexpected(CoreError(CoreError::Io{"update fetch task failed"})));
  // Results land in their request's slot, whatever order the fetches end in.
  platform::parallel_for(requests.size(), kMostConcurrentFetches,
                         [&](std::size_t i) { results[i] = fetch_task(fetcher, requests[i]); });
  return results;
}

}  // namespace launcher_core::checker
