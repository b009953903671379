/*
 * Builds the owner's table of self-update operations as lambdas over the running build's file
 * system, mount table, platform and recovery settings, so that each entry forwards to the real
 * self-update function with those bound. Most entries capture `services.files` or `mounts` by
 * reference, while the arbitration, the bound-child check and the recovery copy `services` by
 * value. `attach_startup_recovery` fills the two recovery entries, and `self_update_operations`
 * calls it last so that the table it returns has every entry set.
 */
#include "selfupdate_handoff/self_update_operations.hpp"

#include "discovery/discovery_record.hpp"
#include "launcher_generations/appimage_self_check.hpp"
#include "launcher_generations/launcher_generation_layout.hpp"
#include "launcher_generations/launcher_generation_verify.hpp"
#include "selfupdate_handoff/handoff_dev_windows.hpp"
#include "selfupdate_handoff/handoff_environment.hpp"
#include "selfupdate_handoff/seed_install.hpp"
#include "selfupdate_handoff/stale_pointer.hpp"
#include "selfupdate_records/record_store.hpp"

namespace launcher_core::selfupdate_handoff {

SelfUpdateOperations self_update_operations(const platform::Services& services, const platform::MountTable& mounts,
                                            catalog::OsName os, catalog::ArchName arch, bool dev_owner) {
  platform::FileSystem& fs = services.files;
  // A dev-mode owner (TAMSEL_DEV_MODE, as the seeding reads it) may run its
  // recovery's and its observer's windows shorter; `--dev` reaches only the
  // generation a recovery restarts.
  const platform::EnvironmentLookup env = platform::lookup_in(services.environment);
  // Only an environment value of exactly "1" counts as dev mode for the windows; an unset variable
  // or any other value leaves the production windows. `dev_owner` is separate and comes from the
  // caller.
  const OwnerRecoverySettings recovery{
      os, arch, dev_handoff_windows_percent(env, env(kDevModeVariable) == std::optional<std::string>("1")), dev_owner};
  SelfUpdateOperations s;

  s.owner_discovery_read =
      [&fs](const selfupdate_records::SelfUpdateLayout& layout) -> std::optional<discovery::IpcInfo> {
    // A missing record and a read failure both end as none here; the error itself is dropped.
    auto info = discovery::read_discovery(fs, layout.root);
    if (!info) return std::nullopt;
    return std::move(*info);
  };
  s.owner_handoff_arbitrate = [services, recovery](const selfupdate_records::SelfUpdateLayout& layout,
                                                   const ClockReadings& start, const HandoffPolicy& policy,
                                                   const std::optional<discovery::IpcInfo>& discovery) {
    // The arbitration is given only the discovery record's epoch, or none when there was no
    // record.
    return pre_election_arbitrate(services, recovery, layout, start, policy,
                                  discovery ? std::optional(discovery->epoch) : std::nullopt);
  };
  s.discard_stale_generation_pointer = [&fs, os, arch](const selfupdate_records::SelfUpdateLayout& layout,
                                                       const std::string& exe) {
    return discard_stale_generation_pointer(fs, layout, exe, os, arch);
  };
  // The clock and the mode would verify a macOS seed's signed manifest;
  // this build seeds from the Linux layout, which carries none.
  s.seed_generation_install =
      [&fs, os, arch](const selfupdate_records::SelfUpdateLayout& layout, const std::string& exe, const ClockReadings&,
                      std::int64_t, SeedDev) -> std::expected<std::optional<InstalledLauncherGeneration>, CoreError> {
    // The verification is left empty, so a macOS request is refused with `InvalidArgument`. The
    // clock, `now` and the dev flag are accepted only to fit the table's signature and are
    // ignored.
    auto seeded = seed_generation_install(fs, SeedInstallRequest{layout, os, arch, exe, {}});
    if (!seeded) return std::unexpected(seeded.error());
    // None means a pointer already existed or the installation carries no seed.
    if (!*seeded) return std::nullopt;
    // Only the directory and the version are handed on; the seed's build identity is dropped.
    return InstalledLauncherGeneration{std::move((*seeded)->generation_path), std::move((*seeded)->version)};
  };
  s.generation_pointer_read = [&fs](const selfupdate_records::SelfUpdateLayout& layout) {
    return selfupdate_records::generation_pointer_read(fs, layout);
  };
  s.generation_entry_point = [&fs, os](const std::string& generation) {
    return launcher_generations::generation_entry_point(fs, generation, os);
  };
  s.generation_dir_from_entry_point = [os](const std::string& exe) {
    return launcher_generations::generation_dir_from_entry_point(exe, os);
  };
  s.appimage_generation_self_verify = [&fs, &mounts](const std::string& exe, const std::string& generation,
                                                     const std::optional<std::string>& appimage) {
    return launcher_generations::appimage_generation_self_verify(fs, mounts, exe, generation, appimage);
  };
  s.installed_generation_verify =
      [&fs, os, arch](const std::string& generation,
                      const std::optional<std::string>& build_identity) -> std::expected<void, CoreError> {
    // An absent build identity is passed on as the empty string. The version the check returns is
    // thrown away, and only its error is kept.
    auto version = launcher_generations::installed_generation_verify(fs, generation, os, arch, std::nullopt,
                                                                     build_identity.value_or(""));
    if (!version) return std::unexpected(std::move(version.error()));
    return {};
  };
  s.verified_launcher_generation_receipt =
      [&fs, os,
       arch](const std::string& generation) -> std::expected<launcher_generations::GenerationReceipt, CoreError> {
    return launcher_generations::verified_launcher_generation_receipt(fs, generation, os, arch);
  };
  s.is_bound_upgrade_child = [services](const selfupdate_records::SelfUpdateLayout& layout) {
    return is_bound_upgrade_child(services, layout);
  };
  attach_startup_recovery(s, services, recovery);
  return s;
}

void attach_startup_recovery(SelfUpdateOperations& table, const platform::Services& services,
                             const OwnerRecoverySettings& settings) {
  table.self_update_recover = [services, settings](
                                  const selfupdate_records::SelfUpdateLayout& layout, const ClockReadings& readings,
                                  const HandoffPolicy& policy, owner_state::OwnerLock& lock,
                                  const std::function<bool()>& stop) -> protocol::SelfUpdateResult<RecoveryOutcome> {
    return owner_recovery_pass(services, settings, layout, readings, policy, lock, stop);
  };
  // `fs` refers into `services`, so the services object passed in must outlive the table.
  table.journal_read = [&fs = services.files](const selfupdate_records::SelfUpdateLayout& layout, std::int64_t now)
      -> protocol::SelfUpdateResult<std::optional<selfupdate_records::SelfUpdateJournal>> {
    // A negative clock reading is clamped to 0 before the cast, so that -5 becomes 0 rather than
    // wrapping round to a value near 2^64.
    return selfupdate_records::journal_read(fs, layout, now < 0 ? 0 : static_cast<std::uint64_t>(now));
  };
}

}  // namespace launcher_core::selfupdate_handoff
