#include "api/handler_table.hpp"

namespace launcher_core::api {

CommandHandlers::CommandHandlers() {
  replace<Launch>(&handle_launch);
  replace<GetNews>(&handle_get_news);
  replace<Snapshot>(&handle_snapshot);
  replace<DevWatch>(&handle_dev_watch);
  replace<ListGames>(&handle_list_games);
  replace<FetchNews>(&handle_fetch_news);
  replace<GetSettings>(&handle_get_settings);
  replace<SetSettings>(&handle_set_settings);
  replace<VerifyFiles>(&handle_verify_files);
  replace<CheckUpdates>(&handle_check_updates);
  replace<StopInstance>(&handle_stop_instance);
  replace<GetImportant>(&handle_get_important);
  replace<InstallUpdate>(&handle_install_update);
  replace<FocusInstance>(&handle_focus_instance);
  replace<ListInstances>(&handle_list_instances);
  replace<MigrateExisting>(&migrate_existing_command);
  replace<CancelOperation>(&handle_cancel_operation);
  replace<SelfUpdateCheck>(&handle_self_update_check);
  replace<ApplySelfUpdate>(&handle_apply_self_update);
  replace<DevVerifyManifest>(&handle_dev_verify_manifest);
  replace<DevResolveRuntime>(&handle_dev_resolve_runtime);
  replace<DevValidateCatalog>(&handle_dev_validate_catalog);
  replace<SelfUpdateHealthPing>(&handle_self_update_health_ping);
  replace<SelfUpdateActivationStatus>(&handle_self_update_activation_status);
  // A command added to the table needs its line above.
  static_assert(DispatchedCommands::size == 24);
}

}  // namespace launcher_core::api
