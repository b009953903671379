#pragma once
#include <atomic>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "cap_dir/cap_dir.hpp"
#include "catalog/platform_bundle.hpp"
#include "install/ready_artifacts.hpp"
#include "install/staged_identities.hpp"
#include "network/chunk_sink.hpp"
#include "network/staged_file_sink.hpp"
#include "protocol/core_error.hpp"
#include "stored_files/install_fs.hpp"

// One artifact downloaded (or read from an overlay) into the staging
// directory of an install or a runtime acquisition: written as
// "<name>.part", checked for size and digest while it streams, flushed and
// moved to its own name; on any failure nothing of it stays. Or, held
// ready by the install's caller, moved in as it is.
namespace launcher_core::install {

// Stages `artifact` under its own name beneath `staging`:
// - the name must pass the artifact name grammar (`InvalidArgument`
//   {"install_update", "artifact name rejected: {reason}"});
// - its directories are created ("staging dir create failed: {}"), made
//   durable with the staged tree (sync_stage_tree) by the staging's owner;
// - "<name>.part" is created new: an entry already there is
//   `InvalidArgument` "artifact escapes its staging root: {name}", another
//   failure `Io` "staged file create failed: {}";
// - the bytes stream in through `network::staged_stream_to_file`;
// - on success (the stream has flushed it) its identity is recorded in
//   `staged` (when given and the file's handle can say it), and
//   `move_staged_file` moves it to its name; on failure the part file is removed (a failed removal is left
//   to the staging cleanup).
[[nodiscard]] std::expected<void, protocol::CoreError> stage_artifact_file(
    const network::ArtifactSource& source, const cap_dir::CapDir& staging, const stored_files::InstallFs& fs,
    const catalog::Artifact& artifact, std::string_view operation_id, const std::atomic<bool>& cancel,
    const network::ProgressCallback* progress, network::ProgressPacing pacing = {}, StagedIdentities* staged = nullptr);

// Flushes the finished part file (`Io` "staged file sync failed: {}") and
// moves it to `final_name` in the same staging directory without replacing
// anything (`Io` "staged file commit failed: {}"). Both names are relative
// and '/'-separated. A failure leaves the part file in place.
[[nodiscard]] std::expected<void, protocol::CoreError> commit_staged_file(const stored_files::InstallFs& fs,
                                                                          const cap_dir::CapDir& staging,
                                                                          std::string_view part_name,
                                                                          std::string_view final_name);

// The move of `commit_staged_file` alone, for a part file already flushed
// through the handle that wrote it.
[[nodiscard]] std::expected<void, protocol::CoreError> move_staged_file(const stored_files::InstallFs& fs,
                                                                        const cap_dir::CapDir& staging,
                                                                        std::string_view part_name,
                                                                        std::string_view final_name);

// Takes the files `ready` holds of `artifacts` into `staging`: each name
// must pass the artifact name grammar (as above), the directories the
// names need are made once each ("staging dir create failed: {}"), then
// `ready` moves the files in (ReadyArtifacts::hand_over), recording their
// identities in `staged`. Gives back those it could not move (another
// volume), for the caller to stream.
[[nodiscard]] std::expected<std::vector<const catalog::Artifact*>, protocol::CoreError> take_ready_files(
    const ReadyArtifacts& ready, const cap_dir::CapDir& staging, const stored_files::InstallFs& fs,
    std::span<const catalog::Artifact* const> artifacts, StagedIdentities& staged);

}  // namespace launcher_core::install
