#pragma once
#include <cstdint>
#include <expected>
#include <string_view>

#include "api/command_context.hpp"
#include "api/dev_mode_gate.hpp"
#include "command_table/command_table.hpp"
#include "protocol/core_error.hpp"

// The command handlers: one function per command of the table. Each takes
// the shared context and, when the command has params, its decoded
// request; it returns its response record or a `CoreError`. Handlers reach
// the system only through `context.services()`.
//
// Where a handler runs is the table's `runs` (command_table/): those on the
// blocking pool may block their thread for as long as the work takes;
// those on the connection's task must not wait at all.
//
// Each declaration is followed by the line that binds it to its command's
// row (`handler_of`): the owner's dispatch finds every handler through
// these, so a new command's handler is declared and bound here and
// nowhere else.
namespace launcher_core::api {

// The handlers name their commands by the table's own types.
using namespace command_table;

using protocol::CoreError;
template <class T>
using HandlerResult = std::expected<T, CoreError>;

// The health ping's answer.
enum class PingVerdict : std::uint8_t {
  rejected,  // not the ping the self-update waits for
  accepted,  // matched the journal and was handed to the waiting hand-off
};

// The handler of command `C`, as a function pointer; a dispatched command
// whose handler is not bound keeps this null and fails to compile
// (handler_table.hpp).
template <class C>
inline constexpr auto handler_of = nullptr;

// clang-format off
HandlerResult<protocol::LaunchResponse> handle_launch(CommandContext& context, protocol::LaunchRequest request);
template <> inline constexpr auto handler_of<Launch> = &handle_launch;
HandlerResult<protocol::GetNewsResponse> handle_get_news(CommandContext& context, protocol::GetNewsRequest request);
template <> inline constexpr auto handler_of<GetNews> = &handle_get_news;
HandlerResult<protocol::SnapshotResponse> handle_snapshot(CommandContext& context);
template <> inline constexpr auto handler_of<Snapshot> = &handle_snapshot;
// Always an error: the dev-mode gate's refusal outside dev mode, else
// `NotImplemented`.
HandlerResult<NoReply> handle_dev_watch(CommandContext& context, protocol::DevWatchRequest request);
template <> inline constexpr auto handler_of<DevWatch> = &handle_dev_watch;
HandlerResult<protocol::ListGamesResponse> handle_list_games(CommandContext& context);
template <> inline constexpr auto handler_of<ListGames> = &handle_list_games;
HandlerResult<protocol::FetchNewsResponse> handle_fetch_news(CommandContext& context, protocol::FetchNewsRequest request);
template <> inline constexpr auto handler_of<FetchNews> = &handle_fetch_news;
HandlerResult<protocol::GetSettingsResponse> handle_get_settings(CommandContext& context);
template <> inline constexpr auto handler_of<GetSettings> = &handle_get_settings;
HandlerResult<protocol::SetSettingsResponse> handle_set_settings(CommandContext& context, protocol::SetSettingsRequest request);
template <> inline constexpr auto handler_of<SetSettings> = &handle_set_settings;
HandlerResult<protocol::VerifyFilesResponse> handle_verify_files(CommandContext& context, protocol::VerifyFilesRequest request);
template <> inline constexpr auto handler_of<VerifyFiles> = &handle_verify_files;
HandlerResult<protocol::CheckUpdatesResponse> handle_check_updates(CommandContext& context, protocol::CheckUpdatesRequest request);
template <> inline constexpr auto handler_of<CheckUpdates> = &handle_check_updates;
HandlerResult<protocol::StopInstanceResponse> handle_stop_instance(CommandContext& context, protocol::StopInstanceRequest request);
template <> inline constexpr auto handler_of<StopInstance> = &handle_stop_instance;
HandlerResult<protocol::GetImportantResponse> handle_get_important(CommandContext& context, protocol::GetImportantRequest request);
template <> inline constexpr auto handler_of<GetImportant> = &handle_get_important;
HandlerResult<protocol::InstallUpdateResponse> handle_install_update(CommandContext& context, protocol::InstallUpdateRequest request);
template <> inline constexpr auto handler_of<InstallUpdate> = &handle_install_update;
HandlerResult<protocol::FocusInstanceResponse> handle_focus_instance(CommandContext& context, protocol::FocusInstanceRequest request);
template <> inline constexpr auto handler_of<FocusInstance> = &handle_focus_instance;
HandlerResult<protocol::ListInstancesResponse> handle_list_instances(CommandContext& context, protocol::ListInstancesRequest request);
template <> inline constexpr auto handler_of<ListInstances> = &handle_list_instances;
HandlerResult<protocol::MigrateExistingResponse> migrate_existing_command(CommandContext& context, protocol::MigrateExistingRequest request);
template <> inline constexpr auto handler_of<MigrateExisting> = &migrate_existing_command;
HandlerResult<protocol::CancelOperationResponse> handle_cancel_operation(CommandContext& context, protocol::CancelOperationRequest request);
template <> inline constexpr auto handler_of<CancelOperation> = &handle_cancel_operation;
HandlerResult<protocol::SelfUpdateCheckResponse> handle_self_update_check(CommandContext& context, protocol::SelfUpdateCheckRequest request);
template <> inline constexpr auto handler_of<SelfUpdateCheck> = &handle_self_update_check;
HandlerResult<protocol::ApplySelfUpdateResponse> handle_apply_self_update(CommandContext& context, protocol::ApplySelfUpdateRequest request);
template <> inline constexpr auto handler_of<ApplySelfUpdate> = &handle_apply_self_update;
HandlerResult<protocol::DevVerifyManifestResponse> handle_dev_verify_manifest(CommandContext& context, protocol::DevVerifyManifestRequest request);
template <> inline constexpr auto handler_of<DevVerifyManifest> = &handle_dev_verify_manifest;
HandlerResult<protocol::DevResolveRuntimeResponse> handle_dev_resolve_runtime(CommandContext& context, protocol::DevResolveRuntimeRequest request);
template <> inline constexpr auto handler_of<DevResolveRuntime> = &handle_dev_resolve_runtime;
HandlerResult<protocol::DevValidateCatalogResponse> handle_dev_validate_catalog(CommandContext& context, protocol::DevValidateCatalogRequest request);
template <> inline constexpr auto handler_of<DevValidateCatalog> = &handle_dev_validate_catalog;
PingVerdict handle_self_update_health_ping(CommandContext& context, protocol::HealthPing ping);
template <> inline constexpr auto handler_of<SelfUpdateHealthPing> = &handle_self_update_health_ping;
HandlerResult<protocol::ActivationProof> handle_self_update_activation_status(CommandContext& context);
template <> inline constexpr auto handler_of<SelfUpdateActivationStatus> = &handle_self_update_activation_status;
// clang-format on

}  // namespace launcher_core::api
