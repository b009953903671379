#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cap_dir/cap_dir.hpp"
#include "catalog/catalog_error.hpp"
#include "catalog/game_manifest.hpp"
#include "catalog/platform_bundle.hpp"
#include "install/activation_records.hpp"
#include "install/install_store.hpp"
#include "trust/verified_manifest.hpp"

// What an install checks before it writes anything, and what of the active
// generation it can use again: the operation id as a directory name, the
// receipt's binding, the size of what the bundle would write, whether the
// active generation is already intact, copies of its files into staging,
// and which artifacts a patch can rebuild from it.
namespace launcher_core::install {

inline constexpr std::size_t kMaxArtifacts = 10'000;
inline constexpr std::uint64_t kMaxArtifactSize = 1'073'741'824;   // 1 GiB
inline constexpr std::uint64_t kMaxInstallOutput = 4'294'967'296;  // 4 GiB
inline constexpr std::uint64_t kMaxPatchSize = 1'073'741'824;      // 1 GiB
inline constexpr std::uint64_t kMaxPatchBaseSize = 2'147'483'648;  // 2 GiB
inline constexpr std::string_view kPlannedPatchFormat = "file-by-file-v1";

[[nodiscard]] CoreError install_invalid_argument(std::string message);

// A refused artifact or base name: "<prefix>: <the name check's reason>".
[[nodiscard]] CoreError install_name_refusal(std::string_view prefix, const catalog::CatalogError& error);

// Empty, ".", "..", or holding '/', '\' or NUL: refused.
[[nodiscard]] InstallResult<void> check_staging_name(std::string_view operation_id);

// Schema 1 and the manifest's game, channel and release sequence, else
// `Io` "<label> input receipt does not match the verified manifest".
[[nodiscard]] InstallResult<void> check_input_receipt(const trust::VerifiedManifest& verified,
                                                      const trust::InstallReceipt& receipt, std::string_view label);

[[nodiscard]] InstallResult<void> check_install_limits(std::span<const catalog::Artifact> artifacts);

// Every artifact's URL then its diffs', over every bundle in document
// order: what an install's network policy must admit.
[[nodiscard]] std::vector<std::string> manifest_download_urls(const catalog::GameManifest& manifest);

// True only when `versions/<digest>/<generation>` holds exactly the
// artifacts, byte for byte; every failure answers false.
[[nodiscard]] bool installed_generation_intact(const InstallStore& store, std::string_view game,
                                               std::string_view channel, std::span<const catalog::Artifact> artifacts,
                                               const GenerationRef& generation);

// Copies the active generation's file of `artifact` into staging when it
// still has the artifact's size and digest; false when it does not (or
// cannot be read). A failed write in staging is an error.
[[nodiscard]] InstallResult<bool> stage_installed_copy(const InstallStore& store, const cap_dir::CapDir& source_dir,
                                                       const cap_dir::CapDir& staging,
                                                       const catalog::Artifact& artifact);

struct PatchBase {
  catalog::ArtifactDiff diff;
  GenerationRef base;
  std::uint64_t base_size = 0;
};
using PatchPlan = std::map<std::string, PatchBase>;

// For each artifact with a usable diff whose base file in the active
// generation still matches: the first such diff.
[[nodiscard]] InstallResult<PatchPlan> plan_patch_bases(const InstallStore& store, std::string_view game,
                                                        std::string_view channel,
                                                        std::span<const catalog::Artifact> artifacts,
                                                        const std::optional<GenerationRef>& active,
                                                        const std::atomic<bool>& cancel, std::string_view operation_id);

}  // namespace launcher_core::install
