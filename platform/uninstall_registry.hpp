#pragma once
#include <string>
#include <vector>

namespace platform {

// One program that the system's register of installed programs names (on
// Windows, a subkey of the uninstall keys of the registry), with both texts
// present and not empty.
struct UninstallEntry {
  std::string display_name;
  std::string install_location;

  friend bool operator==(const UninstallEntry&, const UninstallEntry&) = default;
};

// The register's entries in the order it lists them. This system keeps no
// such register (a package manager's records name no install location a
// launcher chose), so there are none.
[[nodiscard]] std::vector<UninstallEntry> registry_uninstall_entries();

}  // namespace platform
