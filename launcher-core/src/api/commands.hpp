#pragma once
#include <chrono>
#include <optional>
#include <string_view>

#include "protocol/dev_contract.hpp"
#include "protocol/games_contract.hpp"
#include "protocol/install_contract.hpp"
#include "protocol/launcher_settings.hpp"
#include "protocol/migration_contract.hpp"
#include "protocol/news_contract.hpp"
#include "protocol/self_update_contract.hpp"
#include "protocol/settings_contract.hpp"
#include "protocol/snapshot_contract.hpp"
#include "protocol/update_check_contract.hpp"

// The one table of owner-bound commands. The owner's validation and
// dispatch and the client runner all read it; no other file spells a
// command's name.
//
// Each command is a type:
//   name      the name on the wire (matched exactly, case-sensitively)
//   Request   the params record (`NoParams`: the params are never looked at)
//   Response  the record written as the reply's `data`
//   runs      where the owner runs the handler: every handler that may wait
//             (on files, locks, processes or the network) runs on the
//             blocking pool, so no connection's task ever stalls on it
//   empty     what decoding makes of null or `{}` params (commands with a record)
//   dev_only  a `dev.*` diagnostic (its handler refuses outside dev mode)
//   refusal_prefix  what the message of a params refusal starts with, before
//             the reader's own text (empty for all but `subscribe`)
//   operation_id_in_params  the params may carry the request's operation id
//             (a string `operation_id` member): the owner admits the request
//             under it, and fills it in from the envelope when missing
//   answer    how long a client waits for the reply: never less than the
//             owner's own bound for the command, so that a command that
//             succeeds on the owner is never reported as a time-out
//
// The handlers (api/handlers.hpp) take the `CommandContext` and the decoded
// request and return the response record or a `CoreError`.
namespace launcher_core::api {

// A command that takes no params.
struct NoParams {
  friend bool operator==(const NoParams&, const NoParams&) = default;
};

// The reply of a command whose handler always answers an error.
struct NoReply {
  friend bool operator==(const NoReply&, const NoReply&) = default;
};

// The reply of an accepted health ping: {"status":"accepted","fenced":true}.
struct HealthPingAccepted {
  friend bool operator==(const HealthPingAccepted&, const HealthPingAccepted&) = default;
};

enum class Runs {
  connection_task,  // on the task that serves the connection
  blocking_pool,    // moved to the runtime's blocking pool and awaited
};

// What a decoder makes of params that are null or an empty object.
enum class EmptyParams {
  absent,  // the record with every field absent, without reading
  read,    // read like any other value (required fields then fail)
  none,    // the command has no params record
};

enum class Availability { always, dev_only };

// How long a client waits for the reply; nullopt: no limit.
using AnswerWait = std::optional<std::chrono::seconds>;
// Commands the owner answers from what it holds, or after short local work.
inline constexpr AnswerWait kStandardAnswer = std::chrono::seconds{30};
// Commands whose run the owner does not bound as a whole: downloads end
// only when they stall (30 s without headers, 60 s without body bytes), a
// verification hashes a whole install, a self-update hands over to a new
// generation (minutes). A client waiting less would report a time-out for
// a command that then succeeds.
inline constexpr AnswerWait kUnboundedAnswer = std::nullopt;
// `stop_instance`: with the default 5 s grace the owner closes the windows,
// waits twice the grace, kills, waits the grace plus 5 s, and may resolve a
// refused kill with another 5 s; a recorded instance is killed twice with
// waits of its own in between. 60 s covers all of it with room.
inline constexpr AnswerWait kStopAnswer = std::chrono::seconds{60};

template <class Req, class Resp, Runs R, EmptyParams E, Availability A = Availability::always>
struct CommandTraits {
  using Request = Req;
  using Response = Resp;
  static constexpr Runs runs = R;
  static constexpr EmptyParams empty = E;
  static constexpr Availability availability = A;
  static constexpr AnswerWait answer = kStandardAnswer;
  static constexpr std::string_view refusal_prefix = {};
  static constexpr bool operation_id_in_params = false;
};

namespace p = protocol;
using enum Runs;
using enum EmptyParams;

// clang-format off
struct Launch : CommandTraits<p::LaunchRequest, p::LaunchResponse, blocking_pool, read> {
  static constexpr std::string_view name = "launch";
  static constexpr bool operation_id_in_params = true;
  static constexpr AnswerWait answer = kUnboundedAnswer;  // may fetch a runtime; then up to 30 s for readiness
};
struct GetNews : CommandTraits<p::GetNewsRequest, p::GetNewsResponse, connection_task, absent> {
  static constexpr std::string_view name = "get_news"; };
struct Snapshot : CommandTraits<NoParams, p::SnapshotResponse, blocking_pool, none> {
  static constexpr std::string_view name = "snapshot"; };
struct DevWatch : CommandTraits<p::DevWatchRequest, NoReply, connection_task, absent, Availability::dev_only> {
  static constexpr std::string_view name = "dev.watch"; };
struct ListGames : CommandTraits<NoParams, p::ListGamesResponse, blocking_pool, none> {
  static constexpr std::string_view name = "list_games"; };
struct FetchNews : CommandTraits<p::FetchNewsRequest, p::FetchNewsResponse, blocking_pool, absent> {
  static constexpr std::string_view name = "fetch_news";
  static constexpr AnswerWait answer = kUnboundedAnswer;  // feed and images
};
struct GetSettings : CommandTraits<NoParams, p::GetSettingsResponse, blocking_pool, none> {
  static constexpr std::string_view name = "get_settings"; };
struct SetSettings : CommandTraits<p::SetSettingsRequest, p::SetSettingsResponse, blocking_pool, absent> {
  static constexpr std::string_view name = "set_settings"; };
struct VerifyFiles : CommandTraits<p::VerifyFilesRequest, p::VerifyFilesResponse, blocking_pool, read> {
  static constexpr std::string_view name = "verify_files";
  static constexpr AnswerWait answer = kUnboundedAnswer;  // hashes a whole install
};
struct CheckUpdates : CommandTraits<p::CheckUpdatesRequest, p::CheckUpdatesResponse, blocking_pool, absent> {
  static constexpr std::string_view name = "check_updates";
  static constexpr AnswerWait answer = kUnboundedAnswer;  // catalog and manifests; a forced check too
};
struct StopInstance : CommandTraits<p::StopInstanceRequest, p::StopInstanceResponse, blocking_pool, read> {
  static constexpr std::string_view name = "stop_instance";
  static constexpr AnswerWait answer = kStopAnswer;  // the owner's escalation
};
struct GetImportant : CommandTraits<p::GetImportantRequest, p::GetImportantResponse, connection_task, absent> {
  static constexpr std::string_view name = "get_important"; };
struct InstallUpdate : CommandTraits<p::InstallUpdateRequest, p::InstallUpdateResponse, blocking_pool, read> {
  static constexpr std::string_view name = "install_update";
  static constexpr bool operation_id_in_params = true;
  static constexpr AnswerWait answer = kUnboundedAnswer;  // downloads and places a generation
};
struct FocusInstance : CommandTraits<p::FocusInstanceRequest, p::FocusInstanceResponse, blocking_pool, read> {
  static constexpr std::string_view name = "focus_instance"; };
struct ListInstances : CommandTraits<p::ListInstancesRequest, p::ListInstancesResponse, blocking_pool, absent> {
  static constexpr std::string_view name = "list_instances"; };
struct MigrateExisting : CommandTraits<p::MigrateExistingRequest, p::MigrateExistingResponse, blocking_pool, absent> {
  static constexpr std::string_view name = "migrate_existing";
  static constexpr AnswerWait answer = kUnboundedAnswer;  // copies, fetches artifacts and installs
};
struct CancelOperation : CommandTraits<p::CancelOperationRequest, p::CancelOperationResponse, connection_task, read> {
  static constexpr std::string_view name = "cancel_operation"; };
struct SelfUpdateCheck : CommandTraits<p::SelfUpdateCheckRequest, p::SelfUpdateCheckResponse, blocking_pool, absent> {
  static constexpr std::string_view name = "self_update_check";
  static constexpr AnswerWait answer = kUnboundedAnswer;  // release documents
};
struct ApplySelfUpdate : CommandTraits<p::ApplySelfUpdateRequest, p::ApplySelfUpdateResponse, blocking_pool, absent> {
  static constexpr std::string_view name = "apply_self_update";
  static constexpr bool operation_id_in_params = true;
  static constexpr AnswerWait answer = kUnboundedAnswer;  // payload download and hand-off
};
struct DevVerifyManifest : CommandTraits<p::DevVerifyManifestRequest, p::DevVerifyManifestResponse, connection_task,
                                         read, Availability::dev_only> {
  static constexpr std::string_view name = "dev.verify_manifest"; };
struct DevResolveRuntime : CommandTraits<p::DevResolveRuntimeRequest, p::DevResolveRuntimeResponse, blocking_pool,
                                         read, Availability::dev_only> {
  static constexpr std::string_view name = "dev.resolve_runtime";
  static constexpr AnswerWait answer = kUnboundedAnswer;  // runtime download, unpack and smoke test
};
struct DevValidateCatalog : CommandTraits<p::DevValidateCatalogRequest, p::DevValidateCatalogResponse,
                                          connection_task, read, Availability::dev_only> {
  static constexpr std::string_view name = "dev.validate_catalog"; };
struct SelfUpdateHealthPing : CommandTraits<p::HealthPing, HealthPingAccepted, connection_task, read> {
  static constexpr std::string_view name = "self_update_health_ping";
  static constexpr bool operation_id_in_params = true; };
struct SelfUpdateActivationStatus : CommandTraits<NoParams, p::ActivationProof, connection_task, none> {
  static constexpr std::string_view name = "self_update_activation_status"; };
// Answered by the owner connection itself (a subscription), never dispatched.
struct Subscribe : CommandTraits<p::SubscribeRequest, NoReply, connection_task, absent> {
  static constexpr std::string_view name = "subscribe";
  static constexpr std::string_view refusal_prefix = "invalid subscribe params: "; };
// clang-format on

template <class... C>
struct CommandList {
  static constexpr std::size_t size = sizeof...(C);
  // Calls f(C{}) for each command in table order.
  template <class F>
  static constexpr void for_each(F&& f) {
    (f(C{}), ...);
  }
};

// The commands the owner dispatches, in table order.
using DispatchedCommands =
    CommandList<Launch, GetNews, Snapshot, DevWatch, ListGames, FetchNews, GetSettings, SetSettings, VerifyFiles,
                CheckUpdates, StopInstance, GetImportant, InstallUpdate, FocusInstance, ListInstances, MigrateExisting,
                CancelOperation, SelfUpdateCheck, ApplySelfUpdate, DevVerifyManifest, DevResolveRuntime,
                DevValidateCatalog, SelfUpdateHealthPing, SelfUpdateActivationStatus>;

}  // namespace launcher_core::api
