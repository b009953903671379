#include "install/artifact_staging.hpp"

#include <fmt/core.h>

#include <set>
#include <string>

#include "cap_dir/cap_folders.hpp"
#include "cap_dir/cap_open.hpp"
#include "cap_dir/cap_remove.hpp"
#include "catalog/artifact_name.hpp"
#include "command_table/install_commands.hpp"
#include "install/install_admission.hpp"

namespace launcher_core::install {

using protocol::CoreError;

std::expected<void, CoreError> commit_staged_file(const stored_files::InstallFs& fs, const cap_dir::CapDir& staging,
                                                  std::string_view part_name, std::string_view final_name) {
  if (auto synced = fs.install_fs_sync_under(staging, part_name); !synced) {
    return std::unexpected(CoreError::Io{fmt::format("staged file sync failed: {}", synced.error().message())});
  }
  return move_staged_file(fs, staging, part_name, final_name);
}

std::expected<void, CoreError> move_staged_file(const stored_files::InstallFs& fs, const cap_dir::CapDir& staging,
                                                std::string_view part_name, std::string_view final_name) {
  if (auto moved = stored_files::move_flushed_within(fs, staging, part_name, staging, final_name); !moved) {
    return std::unexpected(CoreError::Io{fmt::format("staged file commit failed: {}", moved.error().message())});
  }
  return {};
}

namespace {

// A staging's folders are made durable with the whole staged tree, once it
// is filled (sync_stage_tree).
std::expected<void, CoreError> make_staging_dir(const cap_dir::CapDir& staging, std::string_view dir) {
  if (auto made = cap_dir::cap_open_dir_rel(staging, dir, cap_dir::NewDirs::synced_with_tree); !made) {
    return std::unexpected(CoreError::Io{fmt::format("staging dir create failed: {}", made.error().message())});
  }
  return {};
}

}  // namespace

std::expected<void, CoreError> stage_artifact_file(const network::ArtifactSource& source,
                                                   const cap_dir::CapDir& staging, const stored_files::InstallFs& fs,
                                                   const catalog::Artifact& artifact, std::string_view operation_id,
                                                   const std::atomic<bool>& cancel,
                                                   const network::ProgressCallback* progress,
                                                   network::ProgressPacing pacing, StagedIdentities* staged) {
  if (auto named = catalog::validate_artifact_name(artifact.name); !named) {
    return std::unexpected(install_name_refusal("artifact name rejected", named.error()));
  }
  const std::string part_name = artifact.name + ".part";
  if (const auto dir = cap_dir::folder_of(artifact.name); !dir.empty()) {
    if (auto made = make_staging_dir(staging, dir); !made) return made;
  }
  auto file = cap_dir::cap_create_new_file(staging, part_name);
  if (!file) {
    if (file.error().kind() == platform::IoKind::already_exists) {
      return std::unexpected(
          CoreError::InvalidArgument{std::string(command_table::InstallUpdate::name),
                                     fmt::format("artifact escapes its staging root: {}", artifact.name)});
    }
    return std::unexpected(CoreError::Io{fmt::format("staged file create failed: {}", file.error().message())});
  }
  auto streamed =
      network::staged_stream_to_file(source, artifact, **file, operation_id, cancel, progress, *fs.clock, pacing);
  // Taken from the handle that wrote and flushed the bytes just hashed. A
  // handle that cannot say only costs the proofs a read of the file.
  if (streamed && staged) {
    if (auto info = (*file)->stat()) staged->record(artifact.name, FileIdentity::of(*info), artifact.sha256);
  }
  // Everything that matters was flushed above; a failed close loses nothing.
  (void)(*file)->close();
  file->reset();
  // The stream flushed the part file through its own handle a moment ago
  // (with the same message on failure): opening it again to flush it once
  // more would only cost an open and a sync.
  if (streamed) return move_staged_file(fs, staging, part_name, artifact.name);
  (void)cap_dir::cap_remove_file_rel(staging, part_name);
  return streamed;
}

std::expected<std::vector<const catalog::Artifact*>, CoreError> take_ready_files(
    const ReadyArtifacts& ready, const cap_dir::CapDir& staging, const stored_files::InstallFs& fs,
    std::span<const catalog::Artifact* const> artifacts, StagedIdentities& staged) {
  if (artifacts.empty()) return {};
  std::set<std::string_view> made;
  for (const catalog::Artifact* artifact : artifacts) {
    if (auto named = catalog::validate_artifact_name(artifact->name); !named) {
      return std::unexpected(install_name_refusal("artifact name rejected", named.error()));
    }
    const auto dir = cap_dir::folder_of(artifact->name);
    if (dir.empty() || !made.insert(dir).second) continue;
    if (auto created = make_staging_dir(staging, dir); !created) return std::unexpected(std::move(created.error()));
  }
  return ready.hand_over(artifacts, staging, fs, staged);
}

}  // namespace launcher_core::install
