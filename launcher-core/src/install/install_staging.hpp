#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "catalog/platform_bundle.hpp"
#include "install/activation_records.hpp"
#include "install/install_admission.hpp"
#include "install/install_options.hpp"
#include "install/install_store.hpp"
#include "install/install_transaction.hpp"
#include "install/ready_artifacts.hpp"
#include "network/chunk_sink.hpp"

// The staging phase of an install: every artifact of the bundle put into
// the transaction's staging directory under its name, with its declared
// size and digest, by reuse of the active generation's copy, by a patch
// from one of its files, or by download.
namespace launcher_core::install {

// What the phase works from, all owned by the install operation.
struct StagingInput {
  std::span<const catalog::Artifact> artifacts;  // the bundle's, in bundle order
  const PatchPlan* plan = nullptr;
  std::optional<GenerationRef> patch_base;  // the active generation, when there is one
  std::string_view game;
  std::string_view channel;
};

// The room the staging of `artifacts` takes: every artifact at full size,
// except one held `ready` that no patch is planned for (its bytes lie on
// the volume already and are moved, not copied), plus each planned patch's
// blob and base copy (the admission limits keep the sum within 64 bits).
[[nodiscard]] std::uint64_t install_space_needed(std::span<const catalog::Artifact> artifacts, const PatchPlan& plan,
                                                 const ReadyNames& ready = {});

// `Io` "insufficient disk space for install: need {} bytes, {} available"
// when `need` is more than `available`; equal passes, no margin is added.
[[nodiscard]] InstallResult<void> check_install_space(std::uint64_t need, std::uint64_t available);

// What an install of the release `digest` with `artifacts` would stage in
// the channel now, without writing anything: nothing when the active
// generation is that release and intact (the install answers up to date),
// else install_space_needed (with `ready`) with the patch plan the active
// generation allows. Errors are those of the activation read and the patch
// plan.
[[nodiscard]] InstallResult<std::uint64_t> install_space_needed_now(const InstallStore& store, std::string_view game,
                                                                    std::string_view channel, std::string_view digest,
                                                                    std::span<const catalog::Artifact> artifacts,
                                                                    const ReadyNames& ready = {});

// In order: the free space check (check_install_space, with the artifacts
// the options' `ready` holds; skipped when the volume cannot say), the
// reuse pass over the active generation, the expected total announced,
// the patch jobs one at a time in bundle order (a patch that cannot be
// used falls back to a download of its artifact), the remaining
// downloads four at a time, then the remaining artifacts held ready taken
// in (take_ready_files; last, so that a failed download leaves them where
// they were; one that cannot be moved is streamed as a download), and a
// sync of the staged tree. The cancel flag is read
// before every artifact of each pass and before the ready files are taken.
// Takes no lock.
[[nodiscard]] InstallResult<void> install_update_body(const InstallStore& store, const StagingInput& input,
                                                      InstallTransaction& transaction, const InstallOptions& options,
                                                      const network::ArtifactSource& source);

}  // namespace launcher_core::install
