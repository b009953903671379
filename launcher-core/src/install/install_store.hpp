#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_system.hpp"
#include "protocol/core_error.hpp"

// The handle of one install root (`<root>/installs`) as the owner's
// commands see it. The install pipeline (per-game and per-channel locks,
// the verified manifest cache, staging and activation) joins this handle
// with its own issue; until then the handle names the root and the file
// system everything under it is reached through, and nothing is installed
// as far as its readers can tell.
namespace launcher_core::install {

class InstallStore {
 public:
  InstallStore(std::string root, platform::FileSystem& files) : root_(std::move(root)), files_(&files) {}

  // The install root directory.
  [[nodiscard]] const std::string& root() const { return root_; }
  [[nodiscard]] platform::FileSystem& files() const { return *files_; }

 private:
  std::string root_;
  platform::FileSystem* files_;
};

// The active release of one game and channel.
struct InstalledRelease {
  std::string digest;                             // the manifest digest of the active generation
  std::optional<std::uint64_t> release_sequence;  // unknown when its manifest left the cache
  friend bool operator==(const InstalledRelease&, const InstalledRelease&) = default;
};

// The channel's active release; none when nothing is installed. The
// install records are not read yet: this answers `NotImplemented`, which
// its readers take as "not installed".
[[nodiscard]] std::expected<std::optional<InstalledRelease>, protocol::CoreError> install_installed_release(
    const InstallStore& store, std::string_view game, std::string_view channel);

}  // namespace launcher_core::install
