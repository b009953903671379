/*
 * Proves that a placed generation directory still holds what was committed.
 * verify_active_generation opens versions/<digest>/<generation> through
 * install_resolve_generation_dir and checks the directory's binding. It then runs
 * check_generation_completion and checks the binding again. check_generation_completion reads the
 * completion record from the channel directory and matches it against the cached manifest and its
 * host platform bundle. It then passes the artifact list to scan_placed_generation, which walks
 * the tree and lets first_artifact_mismatch hash the files. An optional StagedIdentities set lets
 * files the install already hashed skip a second read.
 */
#include "install/generation_checks.hpp"

#include <fmt/format.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "cap_dir/cap_bind.hpp"
#include "cap_dir/cap_open.hpp"
#include "cap_dir/cap_walk.hpp"
#include "command_table/install_commands.hpp"
#include "install/completion_records.hpp"
#include "install/manifest_cache.hpp"
#include "install/parallel_digest.hpp"
#include "platform/host.hpp"

namespace launcher_core::install {
namespace {

// A completion record is five short fields (about 250 bytes); 64 KiB is far
// above any record the install commit writes.
constexpr std::size_t kCompletionRecordReadLimit = std::size_t{64} << 10;

// Every content mismatch becomes VerificationMismatch through this helper, while problems with the
// record or manifest are reported as Io failures.
std::unexpected<CoreError> mismatch(std::string_view operation_id, std::string artifact, std::string expected,
                                    std::string found) {
  return std::unexpected<CoreError>(CoreError::VerificationMismatch{std::string(operation_id), std::move(artifact),
                                                                    std::move(expected), std::move(found)});
}

}  // namespace

// Returns a copy of the first bundle matching both os and arch, in manifest.platforms order.
InstallResult<catalog::PlatformBundle> current_platform_bundle(const catalog::GameManifest& manifest,
                                                               catalog::OsName os, catalog::ArchName arch) {
  for (const auto& bundle : manifest.platforms) {
    if (bundle.os == os && bundle.arch == arch) return bundle;
  }
  return std::unexpected<CoreError>(CoreError::InvalidArgument{std::string(command_table::InstallUpdate::name),
                                                               "manifest has no bundle for the current platform"});
}

InstallResult<catalog::PlatformBundle> host_platform_bundle(const catalog::GameManifest& manifest) {
  const auto os = json::from_word<catalog::OsName>(platform::host_os());
  const auto arch = json::from_word<catalog::ArchName>(platform::host_arch());
  // A host os or arch word that does not map to a catalog value yields the same error as a
  // manifest lacking the bundle, so callers cannot tell the two apart.
  if (!os || !arch) {
    return std::unexpected(CoreError::InvalidArgument{std::string(command_table::InstallUpdate::name),
                                                      "manifest has no bundle for the current platform"});
  }
  return current_platform_bundle(manifest, *os, *arch);
}

std::optional<ArtifactMismatch> first_artifact_mismatch(const cap_dir::CapDir& dir, const cap_dir::TreeListing& tree,
                                                        std::span<const catalog::Artifact> artifacts,
                                                        const StagedIdentities* staged) {
  // Each file of the tree with what the walk saw of it.
  std::map<std::string_view, const platform::EntryInfo*> placed;
  // files and file_infos are parallel by index; the keys are views into the caller's tree, which
  // outlives this map.
  for (std::size_t i = 0; i < tree.files.size(); ++i) placed.emplace(tree.files[i], &tree.file_infos[i]);
  // A file this install hashed as it came in, still as it was then, is not
  // read again.
  const auto known = [&](const catalog::Artifact& artifact) {
    const auto found = placed.find(artifact.name);
    // Skips a read only when a staged set was given, the walk saw the file, and staged holds that
    // name with the walk's identity and the expected sha256; anything else is hashed.
    return staged != nullptr && found != placed.end() &&
           staged->holds(artifact.name, FileIdentity::of(*found->second), artifact.sha256);
  };
  // Every other artifact named is hashed at once; the first mismatch in
  // bundle order is the one reported, as a file-by-file scan would.
  std::vector<std::string> present;
  // present is built in bundle order and leaves out missing and known artifacts, the same two
  // cases the later loop skips without consuming a digest.
  for (const auto& artifact : artifacts) {
    if (placed.contains(artifact.name) && !known(artifact)) present.push_back(artifact.name);
  }
  // The loop below reads the results by position, so they must come back in the order of present.
  auto digests = verify_file_digests(dir, present);
  // Advances only for artifacts that went into present. For example, with A known and B, C not,
  // present is [B, C]: A continues without moving next, B reads digests[0] and C reads digests[1].
  std::size_t next = 0;
  for (std::size_t i = 0; i < artifacts.size(); ++i) {
    const catalog::Artifact& artifact = artifacts[i];
    if (!placed.contains(artifact.name)) return ArtifactMismatch{i, "missing from placed generation"};
    if (known(artifact)) continue;
    const auto& measured = digests[next++];
    // The read error's display text becomes the found string.
    if (!measured) return ArtifactMismatch{i, fmt::format("unreadable: {}", measured.error().display())};
    // Both size and digest must match; the found string reports what was measured, the caller adds
    // what was expected.
    if (measured->size != artifact.size || measured->digest != artifact.sha256) {
      return ArtifactMismatch{i, fmt::format("size={}/sha256={}", measured->size, measured->digest)};
    }
  }
  return std::nullopt;
}

InstallResult<void> scan_placed_generation(const cap_dir::CapDir& generation_dir,
                                           std::span<const catalog::Artifact> artifacts, std::string_view operation_id,
                                           const StagedIdentities* staged) {
  // A walk that cannot finish is an Io failure, not a mismatch.
  auto tree = cap_dir::cap_walk_tree(generation_dir);
  if (!tree) return protocol::io_failure(fmt::format("placed tree scan failed: {}", tree.error().message()));
  // Only the first non-regular entry is named, before anything is hashed.
  if (!tree->others.empty()) {
    return mismatch(operation_id, tree->others.front(), "regular artifact file",
                    "non-regular entry in placed generation");
  }
  // The count check runs before any hashing: with 3 artifacts and 4 files it reports "3 placed
  // artifact files" against "4 files present". With equal counts and distinct artifact names,
  // every artifact being present also rules out extra files.
  if (tree->files.size() != artifacts.size()) {
    return mismatch(operation_id, "<generation>", fmt::format("{} placed artifact files", artifacts.size()),
                    fmt::format("{} files present", tree->files.size()));
  }
  // index points back into artifacts, so the expected side is built from the manifest entry and
  // the found side from the scan.
  if (auto wrong = first_artifact_mismatch(generation_dir, *tree, artifacts, staged)) {
    const catalog::Artifact& artifact = artifacts[wrong->index];
    return mismatch(operation_id, artifact.name, fmt::format("size={}/sha256={}", artifact.size, artifact.sha256),
                    std::move(wrong->found));
  }
  return {};
}

InstallResult<cap_dir::CapDir> install_resolve_generation_dir(const InstallStore& store, std::string_view game,
                                                              std::string_view channel, std::string_view digest,
                                                              std::uint64_t generation) {
  const auto not_found = [&] {
    return std::unexpected<CoreError>(
        CoreError::NotFound{"installed-generation", fmt::format("{}/{}@{}/{}", game, channel, digest, generation)});
  };
  // A string that is not a manifest digest is refused before it is used as a path component, with
  // the same NotFound an absent directory gives.
  if (!is_manifest_digest(digest)) return not_found();
  // Only a not-found I/O error becomes NotFound; any other refusal is an Io error carrying its
  // cause.
  const auto refused = [&](const platform::IoError& error) -> InstallResult<cap_dir::CapDir> {
    if (error.not_found()) return not_found();
    return std::unexpected(io_context_error("generation resolution refused", error));
  };
  auto dir = open_channel_dir(store, game, channel);
  if (!dir) return refused(dir.error());
  // The generation number names its directory in decimal, so generation 7 opens a directory called
  // "7".
  const std::string generation_name = fmt::format("{}", generation);
  // Descends one level at a time from the channel directory, versions, then the digest, then the
  // generation, each opened relative to the previous handle; the first level that fails ends the
  // walk.
  for (const std::string_view name : {std::string_view("versions"), digest, std::string_view(generation_name)}) {
    auto child = cap_dir::cap_open_child_dir(*dir, name);
    if (!child) return refused(child.error());
    dir = std::move(child);
  }
  return std::move(*dir);
}

InstallResult<void> check_generation_completion(const InstallStore& store, std::string_view game,
                                                std::string_view channel, const GenerationRef& ref,
                                                const cap_dir::CapDir& generation_dir, const StagedIdentities* staged) {
  // For generation 3 this is completion-<digest>-3.json, read from the channel directory rather
  // than from the generation directory itself.
  const std::string record_name = fmt::format("completion-{}-{}.json", ref.digest, ref.generation);
  auto channel_dir = open_channel_dir(store, game, channel);
  if (!channel_dir) return protocol::io_failure("generation is missing its completion record");
  // The read is capped at kCompletionRecordReadLimit; an unopenable channel and an unreadable
  // record give the same message.
  auto bytes = store.fs().install_fs_read_under(*channel_dir, record_name, kCompletionRecordReadLimit);
  if (!bytes) return protocol::io_failure("generation is missing its completion record");
  auto record = completion_record_read_json(*bytes);
  if (!record) return protocol::io_failure("generation completion record unreadable");
  // The record must name this very digest and generation, so a record belonging to another
  // generation does not seal this one.
  if (record->digest != ref.digest || record->generation != ref.generation) {
    return protocol::io_failure("generation completion identity mismatch");
  }
  // An error from the cache lookup is passed through; an empty result means the digest has no
  // cached manifest.
  auto manifest = manifest_cache_find(store, game, channel, ref.digest);
  if (!manifest) return std::unexpected(manifest.error());
  if (!*manifest) return protocol::io_failure("generation manifest missing for the referenced digest");
  // The manifest must belong to this game and channel and carry the release sequence the record
  // holds.
  if ((*manifest)->game != game || (*manifest)->channel != channel ||
      (*manifest)->release_sequence != record->release_sequence) {
    return protocol::io_failure("generation completion/manifest identity mismatch");
  }
  auto bundle = host_platform_bundle(**manifest);
  if (!bundle) return std::unexpected(bundle.error());
  // The recorded count is checked before any file is read, and reported under the operation id the
  // record carries.
  if (record->verified_files != bundle->artifacts.size()) {
    return mismatch(record->operation_id, "<generation>", fmt::format("{} verified files", bundle->artifacts.size()),
                    fmt::format("{} verified files recorded", record->verified_files));
  }
  // The record's operation id is used, so any mismatch names the operation that committed the
  // generation.
  return scan_placed_generation(generation_dir, bundle->artifacts, record->operation_id, staged);
}

InstallResult<cap_dir::CapDir> verify_active_generation(const InstallStore& store, std::string_view game,
                                                        std::string_view channel, const GenerationRef& ref) {
  auto dir = install_resolve_generation_dir(store, game, channel, ref.digest, ref.generation);
  // Every resolution error, NotFound included, collapses into this one Io failure.
  if (!dir) return protocol::io_failure("generation bytes do not verify");
  const auto check_binding = [&]() -> InstallResult<void> {
    if (auto bound = cap_dir::cap_check_binding(*dir); !bound) {
      return std::unexpected(io_context_error("generation binding changed during verification", bound.error()));
    }
    return {};
  };
  // The binding is checked before and after the full completion check, so a binding that changes
  // during hashing fails the proof even if every file matched.
  if (auto bound = check_binding(); !bound) return std::unexpected(bound.error());
  if (auto complete = check_generation_completion(store, game, channel, ref, *dir); !complete) {
    return std::unexpected(complete.error());
  }
  if (auto bound = check_binding(); !bound) return std::unexpected(bound.error());
  // The open handle is handed to the caller.
  return std::move(*dir);
}

}  // namespace launcher_core::install
