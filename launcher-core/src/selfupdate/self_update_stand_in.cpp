/*
 * Fills a SelfUpdateServices table with fixed answers. Discovery is the only entry that reads the
 * data root, and it does so through the given file system. Arbitration, pointer discarding and
 * reading, seeding and bound-child detection answer as if nothing were installed or in flight.
 * Entry point and directory are derived by path arithmetic alone, and installed verification
 * succeeds for any input. The discovery lambda captures `fs` by reference, so the returned table
 * must not be used after that file system is gone.
 */
#include <filesystem>

#include "discovery/discovery_record.hpp"
#include "platform/file_system.hpp"
#include "selfupdate/self_update_services.hpp"

namespace launcher_core::selfupdate {

SelfUpdateServices self_update_stand_in(platform::FileSystem& fs) {
  SelfUpdateServices s;
  // A discovery record that cannot be read is folded into none, so the caller cannot tell a
  // missing file from a broken one.
  s.owner_discovery_read = [&fs](const SelfUpdateLayout& layout) -> std::optional<discovery::IpcInfo> {
    auto info = discovery::read_discovery(fs, layout.root);
    if (!info) return std::nullopt;
    return std::move(*info);
  };
  s.owner_handoff_arbitrate =
      [](const SelfUpdateLayout&, const ClockReadings&, const HandoffPolicy&,
         const std::optional<discovery::IpcInfo>&) -> std::expected<ArbitrationVerdict, CoreError> {
    // A default-constructed verdict has kind retry, with an empty reason, pid 0 and outcome
    // AlreadyGone.
    return ArbitrationVerdict{};
  };
  s.discard_stale_generation_pointer = [](const SelfUpdateLayout&, const std::string&) { return false; };
  s.seed_generation_install = [](const SelfUpdateLayout&, const std::string&, const ClockReadings&, std::int64_t,
                                 SeedDev) -> std::expected<std::optional<InstalledGeneration>, CoreError> {
    return std::nullopt;
  };
  s.is_bound_upgrade_child = [](const SelfUpdateLayout&) { return false; };
  s.generation_pointer_read =
      [](const SelfUpdateLayout&) -> std::expected<std::optional<GenerationPointer>, CoreError> {
    return std::nullopt;
  };
  s.generation_entry_point = [](const std::string& dir) -> std::expected<std::string, CoreError> {
    // The name is appended without any check that the file exists, e.g. "/data/g1" gives
    // "/data/g1/tamsel-launcher".
    return (std::filesystem::path(dir) / "tamsel-launcher").string();
  };
  s.generation_dir_from_entry_point = [](const std::string& exe) -> std::expected<std::string, CoreError> {
    // "/data/g1/tamsel-launcher" gives "/data/g1", while a bare "tamsel-launcher" has an empty
    // parent and takes the Io error below.
    std::filesystem::path parent = std::filesystem::path(exe).parent_path();
    if (parent.empty()) {
      return std::unexpected(CoreError(CoreError::Io{"upgrade child entry point has no parent directory"}));
    }
    return parent.string();
  };
  s.appimage_generation_self_verify = [](const std::string&, const std::string&, const std::optional<std::string>&) {
    return false;
  };
  s.installed_generation_verify =
      [](const std::string&, const std::optional<std::string>&) -> std::expected<void, CoreError> { return {}; };
  return s;
}

}  // namespace launcher_core::selfupdate
