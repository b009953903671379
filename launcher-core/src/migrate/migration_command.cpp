/*
 * Handles a migrate-existing request from start to finish. It first refuses a dev-only manifest
 * fixture outside dev mode, and a request that names both a home and a source. Targets come from
 * an explicit source, classified by what it holds, or from an explicit home, or else from
 * discovery over legacy homes and registered launchers. Each target is migrated in turn, and the
 * first failure ends the whole command. The per-target reports are merged into one, and the staff
 * homes that were found are listed in it.
 */
#include "migrate/migration_command.hpp"

#include <fmt/format.h>

#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "migrate/migration_export.hpp"
#include "migrate/migration_of_target.hpp"
#include "migrate/migration_refusal.hpp"
#include "platform/link_follow.hpp"

namespace launcher_core::migrate {
namespace {

using protocol::CoreError;
using protocol::MigrateExistingResponse;

template <class T>
void append(std::vector<T>& to, std::vector<T>&& from) {
  // The elements are moved, so `from` is left holding moved-from values.
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// Whether the directory holds a regular file by that name, a link to one
// included: classifying only looks, and a linked file is refused by the
// reader that opens it, with that reader's own words.
bool holds_regular_file(platform::Directory& dir, std::string_view name) {
  // Links are followed only to look; the reader that later opens the file decides whether a link
  // is refused.
  auto info = platform::stat_following_links(dir, std::string(name));
  return info && info->is_regular();
}

// `Contents/Resources/settings.json`, each directory on the way opened
// without following a link.
bool holds_bundled_options(platform::Directory& dir) {
  auto contents = dir.open_dir("Contents");
  // A missing or unopenable Contents or Resources directory counts as absence, not as an error.
  if (!contents) return false;
  auto resources = (*contents)->open_dir("Resources");
  return resources && holds_regular_file(**resources, "settings.json");
}

// The targets and staff homes of one request.
struct Selection {
  std::vector<MigrationTarget> targets;
  std::vector<std::string> staff;

  void add(HomeClass classified) {
    // A staff home adds only its label and never becomes a target.
    if (auto* staff_home = std::get_if<StaffHome>(&classified)) {
      staff.push_back(std::move(staff_home->label));
    } else {
      targets.push_back(std::move(std::get<MigrationTarget>(classified)));
    }
  }
};

std::expected<Selection, CoreError> select_targets(MigrationOwner& owner,
                                                   const protocol::MigrateExistingRequest& request) {
  Selection selection;
  if (request.source) {
    std::optional<SourceKind> kind;
    // The kind is parsed before the path is looked at, so an unknown kind is refused without
    // touching the filesystem.
    if (request.source_kind) {
      auto parsed = migration_source_kind_parse(*request.source_kind);
      if (!parsed) return std::unexpected(std::move(parsed.error()));
      kind = *parsed;
    }
    auto classified = classify_migration_source(owner.services.files, *request.source, kind);
    if (!classified) return std::unexpected(std::move(classified.error()));
    selection.add(std::move(*classified));
    return selection;
  }
  // Reached only without `source`; the caller refuses a request that names both.
  if (request.source_home) {
    auto classified = legacy_home_classify(*request.source_home);
    if (!classified) return std::unexpected(std::move(classified.error()));
    selection.add(std::move(*classified));
    return selection;
  }
  // Discovery: legacy homes first, then the registered launchers. A
  // directory found both ways is two targets, one of each kind.
  if (owner.home) {
    for (auto& classified : legacy_homes_scan(owner.services.files, *owner.home)) selection.add(std::move(classified));
  }
  for (auto& launcher : installed_launchers(owner.services.files, owner.registered_programs)) {
    std::string label = fmt::format("{} ({})", path_label(launcher.install_location), launcher.label);
    // Launcher targets carry no game or channel; the label reads "<path label> (<launcher
    // label>)".
    selection.targets.push_back(
        {"", "", std::move(launcher.install_location), std::move(label), SourceKind::installed_launcher});
  }
  return selection;
}

}  // namespace

std::expected<HomeClass, CoreError> classify_migration_source(platform::FileSystem& fs, std::string_view path,
                                                              std::optional<SourceKind> kind) {
  // The shown label, not the raw path, appears in every refusal below.
  const std::string shown = path_label(path);
  auto dir = fs.open_directory(std::string(path));
  if (!dir) {
    // A path that is not a directory gets its own refusal; any other open failure passes on the
    // filesystem's reason.
    if (dir.error().not_a_directory()) {
      return std::unexpected(migration_refusal(fmt::format("source '{}' is not a directory: refusing", shown)));
    }
    return std::unexpected(migration_refusal(fmt::format("source '{}' unreadable: {}", shown, dir.error().reason())));
  }
  // The staff-home name is matched before the contents are looked at, so such a home is never
  // classified as a source.
  if (path_final_name(path) == kStaffHomeName) return StaffHome{std::string(path), shown};

  std::optional<SourceKind> detected;
  // An export takes precedence: a directory holding both an export and settings.json is detected
  // as client data.
  if (holds_regular_file(**dir, kMigrationExportName)) {
    detected = SourceKind::client_data;
  } else if (holds_regular_file(**dir, "settings.json") || holds_bundled_options(**dir)) {
    detected = SourceKind::installed_launcher;
  }
  if (!detected) {
    return std::unexpected(migration_refusal(
        fmt::format("source '{}' holds neither a client export ({}) nor launcher settings: refusing (no silent merges)",
                    shown, kMigrationExportName)));
  }
  // A requested kind overrides detection, but only after something was detected: a directory
  // holding neither is refused even when a kind is given.
  return MigrationTarget{"", "", std::string(path), shown, kind.value_or(*detected)};
}

void merge_migration_reports(MigrateExistingResponse& accumulated, MigrateExistingResponse next) {
  // Counts add up, lists are concatenated in target order, and the flags hold only while every
  // report has them, e.g. true && false gives false.
  accumulated.adoptable_files += next.adoptable_files;
  accumulated.bytes_saved += next.bytes_saved;
  accumulated.attempts += next.attempts;
  append(accumulated.migrated, std::move(next.migrated));
  append(accumulated.adopted, std::move(next.adopted));
  append(accumulated.fetched, std::move(next.fetched));
  append(accumulated.missing, std::move(next.missing));
  append(accumulated.fetch_log, std::move(next.fetch_log));
  append(accumulated.settings_results, std::move(next.settings_results));
  accumulated.already_migrated = accumulated.already_migrated && next.already_migrated;
  accumulated.reverified = accumulated.reverified && next.reverified;
  // These fields describe a single target, so a merged report clears them.
  accumulated.game.clear();
  accumulated.channel.clear();
  accumulated.destination_digest.reset();
  accumulated.destination_generation.reset();
  accumulated.settings.reset();
}

std::expected<MigrateExistingResponse, CoreError> migrate_existing_command(
    MigrationOwner& owner, const protocol::MigrateExistingRequest& request) {
  // Both refusals come before any target is classified or touched.
  if (request.manifest_fixture && owner.mode != OwnerMode::dev) {
    return std::unexpected(migration_refusal("--manifest is dev-only; refused in production mode"));
  }
  if (request.source_home && request.source) {
    return std::unexpected(migration_refusal("--home and --source are mutually exclusive routes"));
  }
  auto selection = select_targets(owner, request);
  if (!selection) return std::unexpected(std::move(selection.error()));

  std::optional<MigrateExistingResponse> report;
  for (auto& target : selection->targets) {
    auto migrated = migrate_existing_source(owner, target, request);
    // The first failing target ends the command, and the reports gathered so far are dropped with
    // it.
    if (!migrated) return std::unexpected(std::move(migrated.error()));
    if (report) {
      merge_migration_reports(*report, std::move(*migrated));
    } else {
      report = std::move(*migrated);
    }
  }
  // With no targets the answer is a default report, which still lists the staff homes.
  if (!report) report.emplace();
  append(report->staff_detected, std::move(selection->staff));
  // With a single target, its game and channel replace whatever its report carried; for sources
  // and launchers these are empty.
  if (selection->targets.size() == 1) {
    report->game = selection->targets.front().game;
    report->channel = selection->targets.front().channel;
  }
  return std::move(*report);
}

}  // namespace launcher_core::migrate
