/*
 * Reports no uninstall entries here: always an empty list.
 */
#include "platform/uninstall_registry.hpp"

namespace platform {

std::vector<UninstallEntry> registry_uninstall_entries() { return {}; }

}  // namespace platform
