#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/file_system.hpp"
#include "platform/uninstall_registry.hpp"
#include "protocol/core_error.hpp"
#include "protocol/migration_contract.hpp"

// What a migration can be pointed at: the homes an older game client left
// in the user's home directory, recognised by their exact directory names,
// and the launchers the system's register of installed programs names.
// Finding them only looks at directory entries; nothing here opens a file
// of a source or writes anything, and discovery never fails: whatever
// cannot be read is left out.
namespace launcher_core::migrate {

using protocol::CoreError;
using protocol::SourceKind;

// One source to migrate. A client-data target found by its directory name
// knows its game and channel; one named by an explicit source directory
// learns them from its export, and an installed launcher has none.
struct MigrationTarget {
  std::string game;
  std::string channel;
  std::string source;  // the source root, as the request gave it or discovery found it
  std::string label;   // what reports and the receipt show for the source
  SourceKind kind = SourceKind::client_data;
  friend bool operator==(const MigrationTarget&, const MigrationTarget&) = default;
};

// The staff client's home: never migrated, only reported.
struct StaffHome {
  std::string path;
  std::string label;
  friend bool operator==(const StaffHome&, const StaffHome&) = default;
};

using HomeClass = std::variant<MigrationTarget, StaffHome>;

inline constexpr std::string_view kStaffHomeName = ".tamselopenplay-staff";

// A path's last name as the path reads it, without touching the disk:
// trailing "/" and "." names are passed over; none when the path ends in
// ".." or names nothing but the root or the current directory.
[[nodiscard]] std::optional<std::string_view> path_final_name(std::string_view path);

// A path shown as text: bytes that are not UTF-8 become U+FFFD.
[[nodiscard]] std::string path_label(std::string_view path);

// Exactly "client-data" or "installed-launcher"; anything else is
// `InvalidArgument` "unknown source kind '{}': expected 'client-data' or
// 'installed-launcher'".
[[nodiscard]] std::expected<SourceKind, CoreError> migration_source_kind_parse(std::string_view text);

// Classifies a legacy client home by its last name alone, byte for byte:
// ".tamselopenplay" (tamsel/live), ".tamselopenplay-beta" (tamsel/beta),
// ".quonopenplay" and ".quonzarn" (quon/live) are client-data targets;
// ".tamselopenplay-staff" is the staff home. Refusals (`InvalidArgument`):
// "source home '{}' has no classifiable directory name" (no last name, or
// one that is not UTF-8) and "unrecognised legacy home '{}': refusing (no
// silent merges)".
[[nodiscard]] std::expected<HomeClass, CoreError> legacy_home_classify(std::string_view path);

// The classifications of the home's direct subdirectories, by path. An
// entry counts only when it is a directory itself, not a link to one;
// names that do not classify leave no trace; an unreadable home gives none.
[[nodiscard]] std::vector<HomeClass> legacy_homes_scan(platform::FileSystem& fs, const std::string& home);

// A launcher the system's register names.
struct InstalledLauncher {
  std::string install_location;
  std::string label;  // "registry:" and the display name
  friend bool operator==(const InstalledLauncher&, const InstalledLauncher&) = default;
};

// "tamsel" when the display name, lower-cased, holds it, else "quon" when it
// holds that, else none.
[[nodiscard]] std::optional<std::string_view> launcher_display_name_game(std::string_view display_name);

// The register's launchers of our games whose install location is a
// directory itself (not a link, seen without following one), by location;
// of one location named twice the first entry is kept.
[[nodiscard]] std::vector<InstalledLauncher> installed_launchers(platform::FileSystem& fs,
                                                                 const std::vector<platform::UninstallEntry>& entries);

}  // namespace launcher_core::migrate
