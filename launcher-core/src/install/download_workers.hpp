#pragma once
#include <cstddef>
#include <span>

#include "cap_dir/cap_dir.hpp"
#include "catalog/platform_bundle.hpp"
#include "install/install_options.hpp"
#include "install/install_store.hpp"
#include "install/staged_identities.hpp"
#include "network/chunk_sink.hpp"

// The download phase of an install's staging: the artifacts nobody could
// reuse or patch, fetched by a few workers at once into the staging
// directory, with progress counted over the whole phase.
namespace launcher_core::install {

inline constexpr std::size_t kDownloadWorkers = 4;

// Stages every artifact of `downloads` (stage_artifact_file) with at most
// `workers` transfers in flight, each worker taking the next artifact in
// list order. Progress goes to the options' observer as (bytes of the
// phase so far, bytes of the whole phase). The cancel flag is read before
// each artifact and by every transfer. The first failure ends the phase
// with its error: the other workers are told to stop, and are waited for,
// so nothing writes into staging once this returns.
[[nodiscard]] InstallResult<void> download_artifacts(const network::ArtifactSource& source,
                                                     const cap_dir::CapDir& staging, const stored_files::InstallFs& fs,
                                                     std::span<const catalog::Artifact* const> downloads,
                                                     const InstallOptions& options, StagedIdentities* staged = nullptr,
                                                     std::size_t workers = kDownloadWorkers);

}  // namespace launcher_core::install
