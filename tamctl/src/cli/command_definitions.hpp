#pragma once
#include "cli/binding.hpp"

// One function per subcommand, each returning its definition and extractor.
// The table in cli.cpp puts them in order.
namespace tamctl::cli {

// Game, install and instance commands (game_commands.cpp).
SubcommandEntry list_games_command();
SubcommandEntry check_updates_command();
SubcommandEntry install_update_command();
SubcommandEntry launch_command();
SubcommandEntry stop_instance_command();
SubcommandEntry focus_instance_command();
SubcommandEntry list_instances_command();

// News, settings, verification and migration (news_settings_commands.cpp).
SubcommandEntry fetch_news_command();
SubcommandEntry get_news_command();
SubcommandEntry get_important_command();
SubcommandEntry get_settings_command();
SubcommandEntry set_settings_command();
SubcommandEntry verify_files_command();
SubcommandEntry migrate_existing_command();

// Self-update, operations, events and dev diagnostics (update_dev_commands.cpp).
SubcommandEntry self_update_check_command();
SubcommandEntry apply_self_update_command();
SubcommandEntry cancel_operation_command();
SubcommandEntry snapshot_command();
SubcommandEntry subscribe_command();
SubcommandEntry dev_validate_catalog_command();
SubcommandEntry dev_verify_manifest_command();
SubcommandEntry dev_resolve_runtime_command();
SubcommandEntry dev_watch_command();

// Operator tools (operator_commands.cpp).
SubcommandEntry dev_kms_sign_command();
SubcommandEntry dev_keygen_command();
SubcommandEntry dev_embed_seed_command();
SubcommandEntry dev_sign_release_command();
SubcommandEntry dev_publish_production_command();

}  // namespace tamctl::cli
