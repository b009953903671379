/*
 * Builds a `migrate::MigrationOwner` from the context's services, data root, settings, supervisor,
 * home folder and registered programs, then returns `migrate::migrate_existing_command`'s answer
 * for it and the request unchanged.
 */
#include "api/handlers.hpp"
#include "migrate/migration_command.hpp"
#include "platform/known_folders.hpp"
#include "platform/uninstall_registry.hpp"

// `migrate_existing`: the migration runs with what it needs of the owner,
// taken from the context here.
namespace launcher_core::api {

HandlerResult<protocol::MigrateExistingResponse> migrate_existing_command(CommandContext& context,
                                                                          protocol::MigrateExistingRequest request) {
  std::optional<std::string> home;
  // `home` is set only when `user_profile_dir` yields a path; otherwise the migration gets no home
  // folder.
  if (auto profile =
          platform::user_profile_dir(platform::lookup_in(context.services().environment), platform::account_home_dir)) {
    home = profile->string();
  }
  std::optional<settings::SettingsStore> store;
  // A settings store is built only when the context has a data root; without one the settings part
  // carries none.
  if (context.root()) store.emplace(*context.root(), context.services().files);
  // Without a supervisor no instance is known to be live.
  auto supervisor = context.supervisor_for();

  migrate::MigrationOwner owner{
      .mode = context.is_dev() ? migrate::OwnerMode::dev : migrate::OwnerMode::production,
      .services = context.services(),
      .data_root = context.root(),
      .installs = install_store_for(context),
      .settings = {context.settings_lock(), std::move(store), context.owner_state()},
      .supervisor = supervisor ? std::move(*supervisor) : nullptr,
      .home = std::move(home),
      .registered_programs = platform::registry_uninstall_entries(),
      .running = context.running_migrations(),
      .http = context.services().http,
  };
  return migrate::migrate_existing_command(owner, request);
}

}  // namespace launcher_core::api
