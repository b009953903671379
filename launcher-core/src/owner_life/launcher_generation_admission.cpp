/*
 * Decides which launcher generation serves as owner, and starts another one when it must.
 * owner_admission finds the running executable and calls select_owner_generation. That either
 * seeds the self-update state when neither record file exists, or runs the self-update recovery
 * and maps its outcome to an admission or an error. Each path that names a generation directory
 * ends in admit_selected_generation, which answers serve when the running executable belongs to
 * that directory and relaunch otherwise. relaunch_selected_generation starts the chosen entry
 * point detached, with the generation settled in its environment.
 */
#include "owner_life/launcher_generation_admission.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <variant>

#include "owner_life/path_components.hpp"
#include "selfupdate_handoff/handoff_environment.hpp"
#include "text/overloaded.hpp"

namespace launcher_core::owner_life {

namespace {

// Wraps a reason as SelfUpdateBlocked, the error for states in which no owner is admitted.
std::unexpected<CoreError> blocked(std::string reason) {
  return std::unexpected(CoreError(CoreError::SelfUpdateBlocked{std::move(reason)}));
}
// Wraps a reason as LockError, used where recovery reports a winner holding the binding or a
// handoff window still open.
std::unexpected<CoreError> lock_refused(std::string reason) {
  return std::unexpected(CoreError(CoreError::LockError{std::move(reason)}));
}

// A wall clock before the epoch is clamped, so -5 seconds reads as 0.
selfupdate_handoff::ClockReadings clock_readings(const LifeOperations& services) {
  std::int64_t seconds = services.system.clock.unix_seconds();
  return {services.system.clock.now_steady(), seconds < 0 ? 0 : seconds};
}

// Any failure to open the directory or stat the name answers false, so an unreadable record counts
// as absent.
bool is_regular_file(const LifeOperations& services, const std::string& dir_path, std::string_view name) {
  auto dir = services.system.files.open_directory(dir_path);
  if (!dir) return false;
  auto info = (*dir)->stat(name);
  return info && info->is_regular();
}

// The journal-based selections (kinds 1, 2 and 4).
std::expected<selfupdate_records::SelfUpdateJournal, CoreError> journal_or(
    const LifeOperations& services, const selfupdate_records::SelfUpdateLayout& layout, std::string lost) {
  // An I/O error passes through unchanged; a read that finds no journal becomes SelfUpdateBlocked
  // carrying `lost`.
  auto journal = services.self_update.journal_read(layout, clock_readings(services).unix_seconds);
  if (!journal) return std::unexpected(journal.error());
  if (!*journal) return blocked(std::move(lost));
  return std::move(**journal);
}

}  // namespace

std::expected<GenerationAdmission, CoreError> owner_admission(const LifeOperations& services, const std::string& root,
                                                              owner_state::OwnerLock& lock,
                                                              const std::function<bool()>& stop) {
  auto exe = services.executable_path();
  if (!exe)
    return std::unexpected(CoreError(CoreError::Io{fmt::format("cannot locate launcher binary: {}", exe.error())}));
  auto admission = select_owner_generation(services, root, lock, *exe, stop);
  // Errors, serve and supervised pass through as they are; only a relaunch is checked against the
  // marker below.
  if (!admission || admission->kind != GenerationAdmission::Kind::relaunch) return admission;
  // Started as a relaunched generation and not admitted as it: starting
  // yet another process would hand the start back and forth for ever.
  if (auto started_as = services.system.environment.value(kRelaunchedLauncherGenerationVariable)) {
    return blocked(fmt::format("relaunched generation '{}' was not admitted; refusing to relaunch '{}' again",
                               *started_as, admission->entry));
  }
  return admission;
}

std::expected<GenerationAdmission, CoreError> select_owner_generation(const LifeOperations& services,
                                                                      const std::string& root,
                                                                      owner_state::OwnerLock& lock,
                                                                      const std::string& exe,
                                                                      const std::function<bool()>& stop) {
  const auto& su = services.self_update;
  const auto layout = selfupdate_records::SelfUpdateLayout::of_root(root);
  // Runs before the record check below, so a pointer discarded here no longer counts as present
  // there.
  if (su.discard_stale_generation_pointer(layout, exe)) {
    services.write_stderr("discarded a generation pointer left by a previous installation\n");
  }

  // Neither journal nor pointer is a regular file: the state is seeded from the running executable
  // instead of recovered.
  if (!is_regular_file(services, layout.root, selfupdate_records::kJournalFile) &&
      !is_regular_file(services, layout.root, selfupdate_records::kPointerFile)) {
    // Dev only when the variable is exactly "1"; unset or any other value seeds as production.
    const auto dev =
        services.system.environment.value(selfupdate_handoff::kDevModeVariable) == std::optional<std::string>("1")
            ? selfupdate_handoff::SeedDev::dev
            : selfupdate_handoff::SeedDev::production;
    auto readings = clock_readings(services);
    auto seeded = su.seed_generation_install(layout, exe, readings, readings.unix_seconds, dev);
    if (!seeded) return std::unexpected(seeded.error());
    // A seed that yields no generation leaves the default admission: this process serves.
    if (!*seeded) return GenerationAdmission{};
    return admit_selected_generation(services, (*seeded)->directory, (*seeded)->version, exe);
  }

  // A bound upgrade child serves as it is, and recovery is not run for it.
  if (su.is_bound_upgrade_child(layout)) return GenerationAdmission{};

  auto outcome =
      su.self_update_recover(layout, clock_readings(services), selfupdate_handoff::HandoffPolicy{}, lock, stop);
  if (!outcome) return std::unexpected(outcome.error());
  using Admitted = std::expected<GenerationAdmission, CoreError>;
  namespace recovery = selfupdate_handoff::recovery;
  // Each recovery outcome maps to one admission or error. The three Serve cases differ only in
  // where the directory comes from: the pointer's active slot, or the journal's source or target
  // path.
  return std::visit(
      text::Overloaded{
          [&](const recovery::ServeActive& serve) -> Admitted {
            auto pointer = su.generation_pointer_read(layout);
            if (!pointer) return std::unexpected(pointer.error());
            // A pointer read that succeeds but finds no pointer is blocked rather than served.
            if (!*pointer) return blocked("active selection has no generation pointer");
            return admit_selected_generation(services, (*pointer)->active.generation_path, serve.version, exe);
          },
          [&](const recovery::ServeSource& serve) -> Admitted {
            auto journal = journal_or(services, layout, "source selection lost its journal");
            if (!journal) return std::unexpected(journal.error());
            return admit_selected_generation(services, journal->source_generation_path, serve.version, exe);
          },
          [&](const recovery::ServeTarget& serve) -> Admitted {
            auto journal = journal_or(services, layout, "target selection lost its journal");
            if (!journal) return std::unexpected(journal.error());
            return admit_selected_generation(services, journal->target_generation_path, serve.version, exe);
          },
          [&](const recovery::WinnerHolds& winner) -> Admitted {
            return lock_refused(
                fmt::format("self-update winner {} holds the activation binding; yielding ownership", winner.pid));
          },
          // The committed target already serves as owner: this start exits.
          [&](const recovery::RelaunchTarget& target) -> Admitted {
            auto journal = journal_or(services, layout, "supervised target lost its journal");
            if (!journal) return std::unexpected(journal.error());
            // The target's entry point is resolved from the journal's target directory; a failure
            // there is returned as an error.
            auto entry = su.generation_entry_point(journal->target_generation_path);
            if (!entry) return std::unexpected(entry.error());
            return GenerationAdmission{GenerationAdmission::Kind::supervised, *entry, target.version,
                                       journal->target_generation_path};
          },
          [&](const recovery::WindowOpen& open) -> Admitted {
            return lock_refused(fmt::format(
                "self-update handoff supervision window still open ({}); refusing startup so the winner can contend "
                "for the lock",
                open.message));
          },
          [&](const recovery::RepairRequired& repair) -> Admitted {
            return blocked(fmt::format("installer repair is required; no owner is admitted ({})", repair.message));
          },
          [&](const recovery::Stranded& stranded) -> Admitted {
            return blocked(fmt::format("self-update stranded; no owner is admitted ({})", stranded.message));
          },
          [&](const recovery::NoGeneration&) -> Admitted {
            return blocked("no installed launcher generation; no owner is admitted");
          }},
      *outcome);
}

std::expected<GenerationAdmission, CoreError> admit_selected_generation(const LifeOperations& services,
                                                                        const std::string& generation_dir,
                                                                        const std::string& version,
                                                                        const std::string& exe) {
  // The entry point is resolved first, so a directory without one is an error even where this
  // process would have served.
  auto entry = services.self_update.generation_entry_point(generation_dir);
  if (!entry) return std::unexpected(entry.error());
  const GenerationAdmission relaunch{GenerationAdmission::Kind::relaunch, *entry, version, generation_dir};
  // An empty path cannot be compared, so it is answered with a relaunch.
  if (exe.empty()) return relaunch;

  // Both sides are normalized so that a directory reached through a link and its real path compare
  // equal.
  const std::filesystem::path dir(normalize_path(generation_dir));
  const std::filesystem::path running(normalize_path(exe));
  // Inside when the running executable is the entry point itself or lies anywhere below the
  // directory.
  bool inside = running == std::filesystem::path(normalize_path(*entry)) || lies_under(running, dir);
  if (!inside) {
    // Otherwise the directory that the executable's own entry point belongs to may still be the
    // selected one.
    auto holder = services.self_update.generation_dir_from_entry_point(exe);
    inside = holder && std::filesystem::path(normalize_path(*holder)) == dir;
  }
  if (!inside) return relaunch;
  // A locator variable that names another directory turns a match into a relaunch; an unset
  // locator changes nothing.
  if (auto locator = services.system.environment.value(kLauncherGenerationDirVariable);
      locator && std::filesystem::path(normalize_path(*locator)) != dir) {
    return relaunch;
  }
  return GenerationAdmission{};
}

std::expected<void, CoreError> relaunch_selected_generation(const LifeOperations& services,
                                                            const GenerationAdmission& admission,
                                                            const std::string& root, DevFlag dev) {
  // The root is passed on as given; "--dev" only when the caller's flag is on.
  std::vector<std::string> args{"--owner-daemon", "--root", root};
  if (dev == DevFlag::on) args.emplace_back("--dev");
  // The started generation finds itself settled: the locator names it, and
  // the marker tells it not to relaunch in turn.
  const std::string settled = normalize_path(admission.generation_dir);
  // Both variables carry the same normalized directory, which is the form
  // admit_selected_generation compares the locator against.
  std::vector<platform::EnvironmentChange> changes{{kLauncherGenerationDirVariable, settled},
                                                   {kRelaunchedLauncherGenerationVariable, settled}};
  // Only a failure to start is reported here; the started process runs its own admission.
  if (auto started = services.spawn_detached(admission.entry, args, changes); !started) {
    return std::unexpected(
        CoreError(CoreError::Io{fmt::format("bootstrap failed to launch {}: {}", admission.entry, started.error())}));
  }
  return {};
}

}  // namespace launcher_core::owner_life
