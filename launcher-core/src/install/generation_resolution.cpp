/*
 * Resolves and checks the active generation of a channel while holding its activation lock.
 * install_resolve_active_generation reads the activation record, proves the active generation
 * through verify_active_generation and returns its absolute path. run_verify_files re-hashes the
 * active generation against the host bundle of its cached manifest and collects every corrupt
 * path. When it finds any, it clears the generation's known-good standing and commits the record.
 * Each function keeps the lock object from lock_activation_record until it returns.
 */
#include "install/generation_resolution.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <mutex>
#include <set>
#include <vector>

#include "cap_dir/cap_bind.hpp"
#include "cap_dir/cap_walk.hpp"
#include "install/activation_store.hpp"
#include "install/generation_checks.hpp"
#include "install/manifest_cache.hpp"
#include "install/parallel_digest.hpp"

namespace launcher_core::install {
namespace {

// The key names only game and channel, since there is no digest to report.
std::unexpected<CoreError> nothing_active(std::string_view game, std::string_view channel) {
  return std::unexpected<CoreError>(CoreError::NotFound{"installed-generation", fmt::format("{}/{}", game, channel)});
}

// The corrupt paths of a generation directory checked against `artifacts`:
// every entry that is not a regular file, every artifact missing or not
// matching, every regular file no artifact names.
InstallResult<std::vector<std::string>> corrupt_paths(const cap_dir::CapDir& dir,
                                                      const std::vector<catalog::Artifact>& artifacts) {
  auto tree = cap_dir::cap_walk_tree(dir);
  if (!tree) return protocol::io_failure(tree.error().message());
  // Non-regular entries start the list; regular files are then matched against artifacts.
  std::vector<std::string> corrupt = std::move(tree->others);
  // Regular files not yet claimed by an artifact; an artifact claims its
  // file once, so a name listed twice counts missing the second time.
  std::set<std::string, std::less<>> unclaimed(std::make_move_iterator(tree->files.begin()),
                                               std::make_move_iterator(tree->files.end()));
  // to_hash and hashed are parallel: to_hash[k] is the name of hashed[k], which the second loop
  // relies on.
  std::vector<std::string> to_hash;
  std::vector<const catalog::Artifact*> hashed;
  for (const auto& artifact : artifacts) {
    auto found = unclaimed.find(artifact.name);
    // An artifact whose name is absent or already claimed is corrupt without any read. With two
    // artifacts named "a" and one file "a", the first claims it and the second counts missing.
    if (found == unclaimed.end()) {
      corrupt.push_back(artifact.name);
      continue;
    }
    unclaimed.erase(found);
    to_hash.push_back(artifact.name);
    hashed.push_back(&artifact);
  }
  // One batch covers every claimed file; results are read by position against hashed.
  auto digests = verify_file_digests(dir, to_hash);
  for (std::size_t i = 0; i < hashed.size(); ++i) {
    const auto& measured = digests[i];
    // Unreadable, wrong-size and wrong-digest files are all reported by name alone.
    if (!measured || measured->size != hashed[i]->size || measured->digest != hashed[i]->sha256) {
      corrupt.push_back(hashed[i]->name);
    }
  }
  // Whatever no artifact claimed is an extra file; the caller sorts the whole list afterwards.
  corrupt.insert(corrupt.end(), unclaimed.begin(), unclaimed.end());
  return corrupt;
}

}  // namespace

InstallResult<ResolvedGeneration> install_resolve_active_generation(const InstallStore& store, std::string_view game,
                                                                    std::string_view channel) {
  auto locked = lock_activation_record(store, game, channel);
  if (!locked) return std::unexpected(locked.error());
  // A reference into the locked record, valid only while locked lives.
  const std::optional<GenerationRef>& active = locked->record.active;
  if (!active) return nothing_active(game, channel);
  auto dir = verify_active_generation(store, game, channel, *active);
  if (!dir) return std::unexpected(dir.error());
  // The path is made absolute while the lock is still held; no handle outlives the call.
  auto path = cap_dir::cap_absolute_path(dir->path());
  if (!path) return std::unexpected(io_context_error("generation path resolve failed", path.error()));
  return ResolvedGeneration{std::string(game), std::string(channel), active->digest, active->generation,
                            std::move(*path)};
}

InstallResult<protocol::VerifyFilesResponse> run_verify_files(const InstallStore& store, std::string_view game,
                                                              std::string_view channel) {
  auto locked = lock_activation_record(store, game, channel);
  if (!locked) return std::unexpected(locked.error());
  ActivationRecord& record = locked->record;
  if (!record.active) return nothing_active(game, channel);
  // Copied because record is changed below by activation_forget_known_good.
  const GenerationRef active = *record.active;
  auto manifest = manifest_cache_find(store, game, channel, active.digest);
  if (!manifest) return std::unexpected(manifest.error());
  // A missing cached manifest is NotFound on the digest, not a verification result.
  if (!*manifest) return std::unexpected<CoreError>(CoreError::NotFound{"cached-manifest", active.digest});
  auto bundle = host_platform_bundle(**manifest);
  if (!bundle) return std::unexpected(bundle.error());

  std::vector<std::string> corrupt;
  // A directory that cannot be opened counts every artifact corrupt instead of failing the
  // command.
  if (auto dir = install_resolve_generation_dir(store, game, channel, active.digest, active.generation)) {
    auto found = corrupt_paths(*dir, bundle->artifacts);
    if (!found) return std::unexpected(found.error());
    corrupt = std::move(*found);
  } else {
    for (const auto& artifact : bundle->artifacts) corrupt.push_back(artifact.name);
  }
  // Sorted so the reported order does not depend on walk or hashing order.
  std::sort(corrupt.begin(), corrupt.end());

  // The record is committed only when something is corrupt and forgetting actually changed it; the
  // generation stays active either way.
  if (!corrupt.empty() && activation_forget_known_good(record, active)) {
    if (auto committed = commit_activation(store, game, channel, record, "verify_files"); !committed) {
      return std::unexpected(committed.error());
    }
  }
  protocol::VerifyFilesResponse response;
  response.game = std::string(game);
  response.channel = std::string(channel);
  // Counts the bundle's artifacts, not the files found on disk.
  response.checked_files = bundle->artifacts.size();
  response.valid = corrupt.empty();
  response.corrupt_files = std::move(corrupt);
  return response;
}

}  // namespace launcher_core::install
