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
// A handler not built yet is a stand-in (handler_stand_ins.cpp) that
// answers `NotImplemented`; building a handler means moving its definition
// out of that file into a file of its own.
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

// clang-format off
HandlerResult<protocol::LaunchResponse> handle_launch(CommandContext& context, protocol::LaunchRequest request);
HandlerResult<protocol::GetNewsResponse> handle_get_news(CommandContext& context, protocol::GetNewsRequest request);
HandlerResult<protocol::SnapshotResponse> handle_snapshot(CommandContext& context);
// Always an error: the dev-mode gate's refusal outside dev mode, else
// `NotImplemented`.
HandlerResult<NoReply> handle_dev_watch(CommandContext& context, protocol::DevWatchRequest request);
HandlerResult<protocol::ListGamesResponse> handle_list_games(CommandContext& context);
HandlerResult<protocol::FetchNewsResponse> handle_fetch_news(CommandContext& context, protocol::FetchNewsRequest request);
HandlerResult<protocol::GetSettingsResponse> handle_get_settings(CommandContext& context);
HandlerResult<protocol::SetSettingsResponse> handle_set_settings(CommandContext& context, protocol::SetSettingsRequest request);
HandlerResult<protocol::VerifyFilesResponse> handle_verify_files(CommandContext& context, protocol::VerifyFilesRequest request);
HandlerResult<protocol::CheckUpdatesResponse> handle_check_updates(CommandContext& context, protocol::CheckUpdatesRequest request);
HandlerResult<protocol::StopInstanceResponse> handle_stop_instance(CommandContext& context, protocol::StopInstanceRequest request);
HandlerResult<protocol::GetImportantResponse> handle_get_important(CommandContext& context, protocol::GetImportantRequest request);
HandlerResult<protocol::InstallUpdateResponse> handle_install_update(CommandContext& context, protocol::InstallUpdateRequest request);
HandlerResult<protocol::FocusInstanceResponse> handle_focus_instance(CommandContext& context, protocol::FocusInstanceRequest request);
HandlerResult<protocol::ListInstancesResponse> handle_list_instances(CommandContext& context, protocol::ListInstancesRequest request);
HandlerResult<protocol::MigrateExistingResponse> migrate_existing_command(CommandContext& context, protocol::MigrateExistingRequest request);
HandlerResult<protocol::CancelOperationResponse> handle_cancel_operation(CommandContext& context, protocol::CancelOperationRequest request);
HandlerResult<protocol::SelfUpdateCheckResponse> handle_self_update_check(CommandContext& context, protocol::SelfUpdateCheckRequest request);
HandlerResult<protocol::ApplySelfUpdateResponse> handle_apply_self_update(CommandContext& context, protocol::ApplySelfUpdateRequest request);
HandlerResult<protocol::DevVerifyManifestResponse> handle_dev_verify_manifest(CommandContext& context, protocol::DevVerifyManifestRequest request);
HandlerResult<protocol::DevResolveRuntimeResponse> handle_dev_resolve_runtime(CommandContext& context, protocol::DevResolveRuntimeRequest request);
HandlerResult<protocol::DevValidateCatalogResponse> handle_dev_validate_catalog(CommandContext& context, protocol::DevValidateCatalogRequest request);
PingVerdict handle_self_update_health_ping(CommandContext& context, protocol::HealthPing ping);
HandlerResult<protocol::ActivationProof> handle_self_update_activation_status(CommandContext& context);
// clang-format on

}  // namespace launcher_core::api
