#include "install/install_store.hpp"

namespace launcher_core::install {

std::expected<std::optional<InstalledRelease>, protocol::CoreError> install_installed_release(const InstallStore&,
                                                                                              std::string_view,
                                                                                              std::string_view) {
  return std::unexpected(protocol::CoreError::NotImplemented{"install_installed_release", "install pipeline",
                                                             "installed releases are not read yet"});
}

}  // namespace launcher_core::install
