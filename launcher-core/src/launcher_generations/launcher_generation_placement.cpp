/*
 * Installs a launcher generation from a payload in order: stage it into a private folder, verify
 * its receipt against the expectation, and confirm its entry point is runnable. The staged tree is
 * then moved under the generations folder, named by its build identity, and sealed.
 * place_launcher_generation also works on any staged tree. When a directory of that identity
 * already exists, its receipt is verified and the staging is discarded instead of moved. The road
 * only changes the wording of placement errors.
 */
#include "launcher_generations/launcher_generation_placement.hpp"

#include <fmt/format.h>

#include "launcher_generations/launcher_generation_entry_check.hpp"
#include "launcher_generations/launcher_generation_seal.hpp"
#include "launcher_generations/launcher_generation_staging.hpp"
#include "platform/directory_tree.hpp"
#include "platform/durable_write.hpp"

namespace launcher_core::launcher_generations {
namespace {

// Owner-only permissions for the staging folder.
constexpr platform::FileMode kStagingDirMode = 0700;

std::unexpected<protocol::CoreError> placement_failed(PlacementRoad road, const std::string& target,
                                                      const platform::IoError& error) {
  // E.g. the seed road words a failure as "seed generation placement failed at <target>:
  // <reason>".
  const std::string_view who = road == PlacementRoad::seed ? "seed generation" : "generation";
  return protocol::io_failure(fmt::format("{} placement failed at {}: {}", who, target, error.reason()));
}

std::expected<PlacedLauncherGeneration, protocol::CoreError> reuse_placed(
    platform::Directory& generations, platform::Directory& staging_parent, std::string_view staging_name,
    const std::string& target, const LauncherGenerationExpectation& expected) {
  auto existing = generations.open_dir(expected.build_identity);
  // What cannot be opened as a directory (a link, a file) has no readable
  // receipt, and is left alone like any generation that fails.
  if (!existing) return std::unexpected(launcher_generation_receipt_missing(target));
  // The existing generation must carry a receipt matching the expectation, or the reuse is refused
  // and both trees stay as they are.
  auto version = generation_receipt_verify(**existing, expected);
  if (!version) return std::unexpected(std::move(version.error()));
  (void)platform::remove_tree(staging_parent, staging_name);
  // true marks a reuse; the version comes from the existing receipt rather than from the
  // expectation.
  return PlacedLauncherGeneration{target, std::move(*version), true};
}

}  // namespace

std::expected<PlacedLauncherGeneration, protocol::CoreError> place_launcher_generation(
    platform::FileSystem& fs, platform::Directory& staging_parent, std::string_view staging_name,
    const std::string& generations, const LauncherGenerationExpectation& expected, PlacementRoad road) {
  auto dir_failed = [&](const platform::IoError& error) {
    return protocol::io_failure(fmt::format("generations dir create failed at {}: {}", generations, error.reason()));
  };
  if (auto made = fs.create_directories(generations, kLauncherGenerationDirMode); !made)
    return dir_failed(made.error());
  auto dir = fs.open_directory(generations);
  if (!dir) return dir_failed(dir.error());
  const std::string target = (*dir)->child_path(expected.build_identity);
  // An existing entry of that name leads to reuse; any error other than not-found stops placement,
  // and only not-found goes on to the move.
  auto present = (*dir)->stat(expected.build_identity);
  if (present) return reuse_placed(**dir, staging_parent, staging_name, target, expected);
  if (!present.error().not_found()) return placement_failed(road, target, present.error());

  // The staged tree is durable already; what the rename changes is two
  // directory entries, each made durable by a sync of its own folder.
  if (auto moved =
          platform::move_durably(staging_parent, staging_name, **dir, expected.build_identity, platform::Overwrite::no);
      !moved) {
    // The move was asked not to overwrite; whatever error it returns is worded with the road and
    // the target.
    return placement_failed(road, target, moved.error());
  }
  // false marks a fresh move; the version is the expected one, which the install path fills from
  // the staged receipt.
  return PlacedLauncherGeneration{target, expected.version, false};
}

std::expected<PlacedLauncherGeneration, protocol::CoreError> install_launcher_generation_payload(
    platform::FileSystem& fs, platform::OpenFile& payload, const LauncherGenerationInstall& install) {
  auto staging_failed = [&](const platform::IoError& error) {
    return protocol::io_failure(fmt::format("staging dir create failed at {}: {}", install.staging, error.reason()));
  };
  // Creating the staging folder is attempted even if it already exists; only a returned error
  // stops the install.
  if (auto made = fs.create_directories(install.staging, kStagingDirMode); !made) return staging_failed(made.error());
  auto staging = fs.open_directory(install.staging);
  if (!staging) return staging_failed(staging.error());
  if (auto staged = stage_launcher_generation_payload(**staging, install.staging_name, payload, install.expected.os,
                                                      install.limits);
      !staged) {
    return std::unexpected(std::move(staged.error()));
  }
  // The staged tree is reopened by name so its receipt can be checked before anything is placed.
  auto staged_dir = (*staging)->open_dir(install.staging_name);
  if (!staged_dir) {
    return protocol::io_failure(fmt::format("staged tree read failed at {}: {}",
                                            (*staging)->child_path(install.staging_name), staged_dir.error().reason()));
  }
  auto version = generation_receipt_verify(**staged_dir, install.expected);
  if (!version) return std::unexpected(std::move(version.error()));
  // The handle is dropped so none is held on the staged tree while it is checked by path and
  // renamed.
  staged_dir->reset();
  // A generation that could never be started is refused before it is
  // placed, sealed or named by any record.
  if (auto entry = runnable_entry_point(fs, (*staging)->child_path(install.staging_name), install.expected.os);
      !entry) {
    return std::unexpected(std::move(entry.error()));
  }
  // The expectation is rebuilt with the version read from the staged receipt, so the placement
  // reports and checks that version.
  auto placed = place_launcher_generation(fs, **staging, install.staging_name, install.generations,
                                          LauncherGenerationExpectation{install.expected.os, install.expected.arch,
                                                                        *version, install.expected.build_identity},
                                          install.road);
  if (!placed) return placed;
  // The placed generation, whether fresh or reused, is reopened by its final path and sealed; a
  // reused one is sealed again.
  auto target = fs.open_directory(placed->path);
  if (!target) return placement_failed(install.road, placed->path, target.error());
  // A seal failure returns its error with the generation left at its target.
  if (auto sealed = generation_seal(**target); !sealed) return std::unexpected(std::move(sealed.error()));
  return placed;
}

}  // namespace launcher_core::launcher_generations
