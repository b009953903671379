#pragma once
#include <optional>

#include "cap_dir/cap_dir.hpp"
#include "catalog/platform_bundle.hpp"
#include "install/install_admission.hpp"
#include "install/install_options.hpp"
#include "install/install_store.hpp"
#include "network/chunk_sink.hpp"
#include "patch/patch_error.hpp"

// Rebuilding one artifact in staging from a file of the active generation
// and a downloaded file-by-file patch, as "<name>" beside its helpers
// "<name>.patch.part" (the blob) and "<name>.base.part" (the base copy),
// which never outlive the job.
namespace launcher_core::install {

// The caps a patch job works under: what the engine may decode and build,
// and how much of the blob and the base it reads.
[[nodiscard]] patch::PatchLimits install_patch_limits();

// What the job came to when it did not fail hard.
struct PatchJobOutcome {
  // Set when the patch could not be used: the artifact is then downloaded
  // whole. Why is kept for logs and tests only.
  std::optional<patch::PatchError> fall_back;
};

// Fetches the plan entry's blob, copies the base, applies the patch and
// commits the output under the artifact's name. Hard failures (a cancel,
// a write in staging) are errors; everything that only makes the patch
// unusable is a fall-back. Either way the helper files are gone after,
// and on any failure the output's part file too.
[[nodiscard]] InstallResult<PatchJobOutcome> run_patch_job(const InstallStore& store, std::string_view game,
                                                           std::string_view channel, const cap_dir::CapDir& staging,
                                                           const catalog::Artifact& artifact, const PatchBase& entry,
                                                           const InstallOptions& options,
                                                           const network::ArtifactSource& source);

}  // namespace launcher_core::install
