/*
 * Imports an installed launcher's options file as per-game settings. import_installed_launcher
 * binds the root, and read_options takes the first options file present. launcher_options_parse
 * then requires a JSON object. For each game, import_game maps it through
 * launcher_options_for_game and applies the entry to every listed channel in the owner's settings.
 * imports_held finally rereads those settings to decide whether the report is reverified.
 */
#include "migrate/launcher_options_import.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "json/json.hpp"
#include "migrate/migration_refusal.hpp"
#include "migrate/settings_import.hpp"
#include "migrate/source_root_binding.hpp"
#include "settings/launch_arg_allowlist.hpp"
#include "settings/legacy_settings_import.hpp"

namespace launcher_core::migrate {
namespace {

using protocol::CoreError;
using protocol::FetchLogEntry;
using protocol::FetchLogKind;
using protocol::MigrateExistingResponse;

// Processing order: tamsel's step becomes report.settings, and a live tamsel is refused before
// anything is imported.
constexpr std::array<std::string_view, 2> kGames{"tamsel", "quon"};
// The profile an installed launcher's settings are imported under.
constexpr std::string_view kLauncherProfile = "launcher";

// name views into kLauncherOptionsFiles, whose storage lasts the program, so it stays valid.
struct OptionsFile {
  std::string_view name;
  std::string bytes;
};

// The first candidate that exists; none when neither does. A candidate
// that exists but cannot be read stops the search.
std::expected<std::optional<OptionsFile>, CoreError> read_options(const SourceRootBinding& binding) {
  // Example: with no settings.json at the root but one under Contents/Resources, the first read is
  // not-found and the second is returned.
  for (std::string_view name : kLauncherOptionsFiles) {
    auto bytes = bound_source_read(binding, name, SourceAccessPurpose::launcher_options, kLauncherOptionsLimit);
    if (bytes) return OptionsFile{name, std::move(*bytes)};
    if (!bytes.error().not_found()) {
      return std::unexpected(
          migration_refusal(fmt::format("launcher options unreadable ({}): NOT MIGRATED", bytes.error().message())));
    }
  }
  return std::nullopt;
}

// The empty channel string marks that no channel was considered.
protocol::PerSourceSettings nothing_allowlisted(std::string_view game) {
  return {std::string(game), "",
          not_migrated_step(fmt::format("launcher options map to nothing allowlisted for '{}'", game))};
}

// Channels are joined without spaces: stable and beta give "stable,beta".
std::string joined_channels(const protocol::PerGameSettings& entry) {
  return fmt::format("{}", fmt::join(entry.channels, ","));
}

// One game's outcome; `imported` is set when its first channel imported.
std::expected<protocol::PerSourceSettings, CoreError> import_game(MigrationOwner& owner, const json::Object& options,
                                                                  std::string_view game, bool dry_run, bool& imported) {
  auto mapped = launcher_options_for_game(options, game);
  if (!mapped) return nothing_allowlisted(game);
  const protocol::PerGameSettings& entry = mapped->entry;
  // The dry run is decided before the channel check, so it reports a would-import even when no
  // channel is listed.
  if (dry_run) {
    return protocol::PerSourceSettings{
        std::string(game), joined_channels(entry),
        not_migrated_step(fmt::format("dry run: launcher options for '{}' would import ({} client arg(s) refused)",
                                      game, mapped->client_args_refused))};
  }
  if (entry.channels.empty()) {
    return protocol::PerSourceSettings{
        std::string(game), "", not_migrated_step(fmt::format("launcher options list no channel for '{}'", game))};
  }
  std::optional<protocol::MigrationSettingsStep> first;
  // Every channel is applied, and a store error returns at once, leaving channels already applied
  // in place. Only the first channel's step is reported and sets `imported`.
  for (const auto& channel : entry.channels) {
    auto step = migrated_settings_apply(owner.settings, game, channel, entry, kLauncherProfile);
    if (!step) return std::unexpected(std::move(step.error()));
    if (!first) first = std::move(*step);
  }
  // first is always set here because channels were checked non-empty above.
  if (first->status == protocol::kSettingsImported) imported = true;
  return protocol::PerSourceSettings{std::string(game), joined_channels(entry), std::move(*first)};
}

// True when every imported game has an entry with values in the settings
// the owner now holds.
bool imports_held(MigrationOwner& owner, const std::vector<protocol::PerSourceSettings>& results) {
  const auto held = settings_as_held(owner.settings);
  return std::all_of(results.begin(), results.end(), [&](const protocol::PerSourceSettings& result) {
    // Games not imported pass. An imported game must be held with values.
    if (result.step.status != protocol::kSettingsImported) return true;
    const auto found = held.find(result.game);
    return found != held.end() && entry_has_values(found->second);
  });
}

}  // namespace

std::expected<json::Object, CoreError> launcher_options_parse(std::string_view bytes) {
  auto value = json::from_text<json::Value>(bytes);
  // Text that is not JSON and JSON that is not an object are refused with different messages.
  if (!value) {
    return std::unexpected(migration_refusal(
        fmt::format("launcher options are not a JSON object ({}): NOT MIGRATED", value.error().display())));
  }
  json::Object* object = value->if_object();
  if (!object) return std::unexpected(migration_refusal("launcher options are not a JSON object: NOT MIGRATED"));
  return std::move(*object);
}

std::optional<GameOptions> launcher_options_for_game(const json::Object& options, std::string_view game) {
  auto mapped = settings::import_legacy_settings(options, game);
  auto found = mapped.per_game.find(std::string(game));
  // Values are checked before and after the allowlist, since filtering launch arguments can leave
  // the entry empty.
  if (found == mapped.per_game.end() || !entry_has_values(found->second)) return std::nullopt;
  GameOptions result{std::move(found->second), 0};
  result.client_args_refused = settings::allowlist_migrated_launch_args(result.entry).client_refused;
  if (!entry_has_values(result.entry)) return std::nullopt;
  return result;
}

std::expected<MigrateExistingResponse, CoreError> import_installed_launcher(MigrationOwner& owner,
                                                                            const MigrationTarget& target,
                                                                            bool dry_run) {
  MigrateExistingResponse report;
  // One attempt is reported because nothing is copied here, so no retry loop applies.
  report.attempts = 1;
  report.fetch_log.push_back({fmt::format("source:{}", target.label), FetchLogKind::metadata,
                              fmt::format("installed-launcher root ({})", target.label)});

  // A fresh opened-files record, so these reads are recorded apart from any other job's.
  auto binding = migration_source_root_bind(owner.services.files, target.source, std::make_shared<OpenedFilesRecord>());
  if (!binding) {
    return std::unexpected(
        migration_refusal(fmt::format("installed-launcher source unreadable: {}", binding.error().display())));
  }
  auto file = read_options(*binding);
  if (!file) return std::unexpected(std::move(file.error()));
  // A root with no options file is a success with a not-migrated step and an empty migrated list.
  if (!*file) {
    report.settings = not_migrated_step("installed-launcher root holds no launcher options");
    return report;
  }
  report.fetch_log.push_back({fmt::format("source:{}/{}", target.label, (*file)->name), FetchLogKind::metadata,
                              fmt::format("launcher options read from {}", (*file)->name)});
  auto options = launcher_options_parse((*file)->bytes);
  if (!options) return std::unexpected(std::move(options.error()));

  // Live games are sampled once. A live quon is refused only after tamsel's import has been
  // applied.
  const auto live = live_games(owner);
  bool imported = false;
  for (std::string_view game : kGames) {
    if (std::find(live.begin(), live.end(), game) != live.end()) {
      return std::unexpected(CoreError::Conflict{
          fmt::format("migration refused: live supervised instance(s) of '{}' are running; stop them first", game)});
    }
    auto outcome = import_game(owner, *options, game, dry_run, imported);
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    // report.settings keeps the first game's step.
    if (!report.settings) report.settings = outcome->step;
    report.settings_results.push_back(std::move(*outcome));
  }
  if (imported) report.migrated.push_back(target.label);
  // Reverified only outside a dry run, when some game imported and the owner's settings now hold
  // each imported game with values.
  report.reverified = !dry_run && imported && imports_held(owner, report.settings_results);
  return report;
}

}  // namespace launcher_core::migrate
