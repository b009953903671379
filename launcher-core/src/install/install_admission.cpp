/*
 * Admission checks for an install, along with helpers for reusing files already installed. The
 * checks cover refusal errors, the staging name, the input receipt and size limits. The helpers
 * also list download URLs, test whether a generation is intact, copy a still-matching installed
 * file into staging, and plan which artifacts can be patched from a file of the active generation.
 * Every refusal goes through install_invalid_argument and so carries the InstallUpdate command
 * name. stage_installed_copy uses copy_checked to hash the source while writing a .part file, then
 * passes that file to commit_staged_file.
 */
#include "install/install_admission.hpp"

#include <fmt/format.h>

#include <set>

#include "cap_dir/cap_open.hpp"
#include "cap_dir/cap_remove.hpp"
#include "cap_dir/cap_walk.hpp"
#include "catalog/artifact_name.hpp"
#include "command_table/install_commands.hpp"
#include "install/artifact_staging.hpp"
#include "install/generation_checks.hpp"
#include "stored_files/file_digest.hpp"

namespace launcher_core::install {

namespace {

enum class CopyOutcome { matched, not_matched };

// Streams the source into the open part file, hashing it on the way; a
// source that cannot be read, or runs past the artifact's size, does not
// match.
InstallResult<CopyOutcome> copy_checked(platform::OpenFile& source, platform::WritableFile& part,
                                        const catalog::Artifact& artifact) {
  // The artifact size bounds the read and each block read is also written into part. Failures are
  // split by side: a read failure means "not matched", so the caller can fall back, while a write
  // failure is a real error.
  auto seen = stored_files::hash_open_file(source, artifact.size, &part);
  if (!seen) {
    if (seen.error().side == stored_files::HashedReadFailure::Side::read) return CopyOutcome::not_matched;
    return std::unexpected(io_context_error("staged file write failed", seen.error().error));
  }
  // Size is compared as well as digest, so a short source never matches.
  if (seen->size != artifact.size || seen->digest != artifact.sha256) return CopyOutcome::not_matched;
  // Only a matching copy is synced; a failed sync is an error rather than a mismatch.
  if (auto synced = part.sync(); !synced) {
    return std::unexpected(io_context_error("staged file sync failed", synced.error()));
  }
  return CopyOutcome::matched;
}

}  // namespace

CoreError install_invalid_argument(std::string message) {
  return CoreError::InvalidArgument{std::string(command_table::InstallUpdate::name), std::move(message)};
}

CoreError install_name_refusal(std::string_view prefix, const catalog::CatalogError& error) {
  // An UnsafeFilename error contributes its own reason, any other catalog error its message,
  // giving for example "artifact name rejected: <reason>".
  const auto* unsafe = error.get_if<catalog::CatalogError::UnsafeFilename>();
  return install_invalid_argument(fmt::format("{}: {}", prefix, unsafe ? unsafe->reason : error.message()));
}

InstallResult<void> check_staging_name(std::string_view operation_id) {
  // The separator set is built with an explicit length of 3 so that NUL is among the characters
  // searched for. "op-1" passes, while "op/1", "." and "" are refused.
  const bool unsafe = operation_id.empty() || operation_id == "." || operation_id == ".." ||
                      operation_id.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos;
  if (unsafe) return std::unexpected(install_invalid_argument("operation_id is not a safe staging name"));
  return {};
}

InstallResult<void> check_input_receipt(const trust::VerifiedManifest& verified, const trust::InstallReceipt& receipt,
                                        std::string_view label) {
  const catalog::GameManifest& manifest = verified.manifest;
  // All four fields must match, with schema exactly 1; a mismatch is reported as Io, prefixed by
  // the caller's label, not as an invalid argument.
  if (receipt.schema == 1 && receipt.game == manifest.game && receipt.channel == manifest.channel &&
      receipt.release_sequence == manifest.release_sequence) {
    return {};
  }
  return std::unexpected(CoreError::Io{fmt::format("{} input receipt does not match the verified manifest", label)});
}

InstallResult<void> check_install_limits(std::span<const catalog::Artifact> artifacts) {
  // Checks run in this order: count, then each size in list order, reporting the first artifact
  // that is too large, then the total.
  if (artifacts.size() > kMaxArtifacts) {
    return std::unexpected(install_invalid_argument(
        fmt::format("artifact count {} exceeds the {} file limit", artifacts.size(), kMaxArtifacts)));
  }
  std::uint64_t total = 0;
  for (const catalog::Artifact& artifact : artifacts) {
    if (artifact.size > kMaxArtifactSize) {
      return std::unexpected(install_invalid_argument(
          fmt::format("artifact size {} exceeds the {} byte limit", artifact.size, kMaxArtifactSize)));
    }
    total += artifact.size;
  }
  if (total > kMaxInstallOutput) {
    return std::unexpected(
        install_invalid_argument(fmt::format("install output {} exceeds the {} byte limit", total, kMaxInstallOutput)));
  }
  return {};
}

// Collects each artifact URL and each diff URL of every platform bundle, not only the host's, in
// manifest order with duplicates kept.
std::vector<std::string> manifest_download_urls(const catalog::GameManifest& manifest) {
  std::vector<std::string> urls;
  for (const catalog::PlatformBundle& bundle : manifest.platforms) {
    for (const catalog::Artifact& artifact : bundle.artifacts) {
      urls.push_back(artifact.url);
      for (const catalog::ArtifactDiff& diff : artifact.diffs) urls.push_back(diff.url);
    }
  }
  return urls;
}

bool installed_generation_intact(const InstallStore& store, std::string_view game, std::string_view channel,
                                 std::span<const catalog::Artifact> artifacts, const GenerationRef& generation) {
  auto dir = install_resolve_generation_dir(store, game, channel, generation.digest, generation.generation);
  // Any failure to open, walk or read answers false rather than an error.
  if (!dir) return false;
  auto listing = cap_dir::cap_walk_tree(*dir);
  if (!listing || !listing->others.empty()) return false;
  const std::set<std::string> paths(listing->files.begin(), listing->files.end());
  // With distinct artifact names, an equal count plus every artifact present means no extra file.
  if (paths.size() != artifacts.size()) return false;
  for (const catalog::Artifact& artifact : artifacts) {
    if (!paths.contains(artifact.name)) return false;
    // Files are hashed one at a time and the loop stops at the first mismatch.
    auto measured = stored_files::verify_file_digest(*dir, artifact.name);
    if (!measured || measured->size != artifact.size || measured->digest != artifact.sha256) return false;
  }
  return true;
}

InstallResult<bool> stage_installed_copy(const InstallStore& store, const cap_dir::CapDir& source_dir,
                                         const cap_dir::CapDir& staging, const catalog::Artifact& artifact) {
  auto source = cap_dir::cap_open_regular_file(source_dir, artifact.name, platform::FileAccess::read);
  // A source that cannot be opened as a regular file answers false, so the caller can fetch the
  // artifact another way.
  if (!source) return false;
  // The part file sits next to its target, so "a/b.bin" is written first as "a/b.bin.part".
  const std::string part = artifact.name + ".part";
  // Removal errors are ignored; every failure path from here on removes the part.
  auto drop_part = [&] { (void)cap_dir::cap_remove_file_rel(staging, part); };
  // For a nested name the directory part, such as "a", is opened under staging first, and its
  // failure is reported as a create failure.
  if (const auto slash = part.rfind('/'); slash != std::string::npos) {
    if (auto made = cap_dir::cap_open_dir_rel(staging, std::string_view(part).substr(0, slash)); !made) {
      drop_part();
      return std::unexpected(io_context_error("staging dir create failed", made.error()));
    }
  }
  auto file = cap_dir::cap_create_new_file(staging, part);
  if (!file) {
    drop_part();
    return std::unexpected(io_context_error("staged file create failed", file.error()));
  }
  auto copied = copy_checked(**source, **file, artifact);
  (void)(*file)->close();
  // A mismatch removes the part and answers false; an I/O error removes it and is returned.
  if (!copied || *copied == CopyOutcome::not_matched) {
    drop_part();
    if (!copied) return std::unexpected(copied.error());
    return false;
  }
  // The part is committed under the artifact's own name; a failed commit removes the part and
  // returns the error.
  if (auto committed = commit_staged_file(store.fs(), staging, part, artifact.name); !committed) {
    drop_part();
    return std::unexpected(committed.error());
  }
  return true;
}

InstallResult<PatchPlan> plan_patch_bases(const InstallStore& store, std::string_view game, std::string_view channel,
                                          std::span<const catalog::Artifact> artifacts,
                                          const std::optional<GenerationRef>& active, const std::atomic<bool>& cancel,
                                          std::string_view operation_id) {
  PatchPlan plan;
  // With no active generation there is no base to patch from, so the plan is empty.
  if (!active) return plan;
  for (const catalog::Artifact& artifact : artifacts) {
    // Cancellation is checked before each artifact, and artifacts without diffs are skipped before
    // their name is checked.
    if (cancel.load()) return std::unexpected(CoreError::Cancelled{std::string(operation_id)});
    if (artifact.diffs.empty()) continue;
    // A bad artifact name refuses the whole plan rather than skipping that artifact.
    if (auto named = catalog::validate_artifact_name(artifact.name); !named) {
      return std::unexpected(install_name_refusal("artifact name rejected", named.error()));
    }
    auto dir = install_resolve_generation_dir(store, game, channel, active->digest, active->generation);
    // A generation directory that cannot be opened only leaves the artifact out of the plan.
    if (!dir) continue;
    for (const catalog::ArtifactDiff& diff : artifact.diffs) {
      // A diff is skipped when its format differs from kPlannedPatchFormat or its size is zero or
      // above kMaxPatchSize.
      if (diff.format != kPlannedPatchFormat || diff.size < 1 || diff.size > kMaxPatchSize) continue;
      // The base name is checked before it is used as a path; a bad one refuses the whole plan.
      if (auto named = catalog::validate_artifact_name(diff.from); !named) {
        return std::unexpected(install_name_refusal("patch base name rejected", named.error()));
      }
      auto measured = stored_files::verify_file_digest(*dir, diff.from);
      // An unreadable base, one above kMaxPatchBaseSize, or one with another digest sends the loop
      // on to the next diff.
      if (!measured || measured->size > kMaxPatchBaseSize || measured->digest != diff.from_hash) continue;
      // The first usable diff in list order is planned under the artifact's name, together with
      // the measured base size, and the rest are not tried.
      plan.emplace(artifact.name, PatchBase{diff, *active, measured->size});
      break;
    }
  }
  return plan;
}

}  // namespace launcher_core::install
