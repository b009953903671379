#pragma once
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/platform_bundle.hpp"
#include "platform/file_system.hpp"
#include "protocol/core_error.hpp"

// The proof, read-only and lock-free, that an installed generation is
// exactly what its signed bundle lists, and the class path built from it.
namespace launcher_core::launch {

// Most files a generation may hold; the next one is refused.
inline constexpr std::size_t kGenerationFileBound = 10'000;

// The bundle's entry point against the contract's main class, every
// artifact's size and digest, the whole tree (plain files, all listed, no
// links, within the bound), and every JAR's `Class-Path` confined to the
// bundle. The first refusal is returned.
[[nodiscard]] std::expected<void, protocol::CoreError> launch_bundle_verify(
    platform::FileSystem& files, std::string_view bundle_main_class, const std::vector<catalog::Artifact>& artifacts,
    std::string_view contract_main_class, const std::string& generation_dir, std::string_view operation_id);

// The bundle's JARs under `game_dir`, in bundle order, joined with the
// host's path-list separator. No JAR: the game directory itself in dev
// mode, else a refusal.
enum class DevMode : bool { off = false, on = true };
[[nodiscard]] std::expected<std::string, protocol::CoreError> launch_classpath(
    const std::vector<catalog::Artifact>& artifacts, const std::string& game_dir, DevMode dev_mode);

// Splits a relative artifact name at '/' and opens the directory that
// holds its last name beneath `root`, never through a link.
struct ArtifactLocation {
  std::unique_ptr<platform::Directory> dir;
  std::string name;
};
[[nodiscard]] platform::IoResult<ArtifactLocation> open_artifact_parent(platform::Directory& root,
                                                                        std::string_view relative);

}  // namespace launcher_core::launch
