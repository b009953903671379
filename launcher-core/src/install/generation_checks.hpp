#pragma once
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cap_dir/cap_walk.hpp"
#include "catalog/game_manifest.hpp"
#include "install/activation_records.hpp"
#include "install/install_store.hpp"
#include "install/staged_identities.hpp"

// A placed generation is `versions/<digest>/<generation>/` of a channel,
// sealed by `completion-<digest>-<generation>.json` and described by its
// cached manifest. These checks prove that such a directory is still the
// generation that was committed, byte for byte. None takes a lock; the
// callers that prove an active generation hold the channel lock.
namespace launcher_core::install {

// The first bundle of the manifest, in document order, for `os`/`arch`;
// `InvalidArgument` {"install_update", "manifest has no bundle for the
// current platform"} when there is none.
[[nodiscard]] InstallResult<catalog::PlatformBundle> current_platform_bundle(const catalog::GameManifest& manifest,
                                                                             catalog::OsName os,
                                                                             catalog::ArchName arch);
// The bundle for the platform this program is built for (platform::host_os()).
[[nodiscard]] InstallResult<catalog::PlatformBundle> host_platform_bundle(const catalog::GameManifest& manifest);

// An artifact a tree does not hold as it should: its position in the
// bundle and what was found ("missing from placed generation",
// "unreadable: {}", "size={}/sha256={}").
struct ArtifactMismatch {
  std::size_t index = 0;
  std::string found;
};

// The first artifact, in bundle order, that `tree` (a walk of `dir`) does
// not hold as a regular single-link file of its size and digest; none when
// every one is there. Files the tree holds that no artifact names are not
// looked at. A file `staged` recorded for its artifact with the identity
// the walk saw is not read again; the others are hashed several at a time.
[[nodiscard]] std::optional<ArtifactMismatch> first_artifact_mismatch(const cap_dir::CapDir& dir,
                                                                      const cap_dir::TreeListing& tree,
                                                                      std::span<const catalog::Artifact> artifacts,
                                                                      const StagedIdentities* staged = nullptr);

// The placed tree must hold exactly `artifacts`; every mismatch is
// `VerificationMismatch` {operation_id, artifact, expected, found}: a
// non-regular entry, a file count unequal to the artifact count, then per
// artifact in bundle order a missing file, an unreadable one ("unreadable:
// {}") or one of another size or digest. Files are hashed in parallel,
// except those `staged` recorded for their artifact with the identity the
// walk finds (the install's own commit, which hashed them as they came).
[[nodiscard]] InstallResult<void> scan_placed_generation(const cap_dir::CapDir& generation_dir,
                                                         std::span<const catalog::Artifact> artifacts,
                                                         std::string_view operation_id,
                                                         const StagedIdentities* staged = nullptr);

// Opens `versions/<digest>/<generation>` of an existing channel, creating
// nothing: `NotFound` {"installed-generation", "{game}/{channel}@{digest}/
// {generation}"} when missing (or `digest` is no digest), else `Io`
// "generation resolution refused: {}".
[[nodiscard]] InstallResult<cap_dir::CapDir> install_resolve_generation_dir(const InstallStore& store,
                                                                            std::string_view game,
                                                                            std::string_view channel,
                                                                            std::string_view digest,
                                                                            std::uint64_t generation);

// Proves `generation_dir` is the committed generation `ref`: its
// completion record names it, its cached manifest is this channel's with
// the recorded release sequence and artifact count, and the placed tree
// matches the manifest's host bundle (`staged` as for the scan).
[[nodiscard]] InstallResult<void> check_generation_completion(const InstallStore& store, std::string_view game,
                                                              std::string_view channel, const GenerationRef& ref,
                                                              const cap_dir::CapDir& generation_dir,
                                                              const StagedIdentities* staged = nullptr);

// Opens and proves `ref`, with the directory's binding checked before and
// after; any failure to open it is `Io` "generation bytes do not verify".
[[nodiscard]] InstallResult<cap_dir::CapDir> verify_active_generation(const InstallStore& store, std::string_view game,
                                                                      std::string_view channel,
                                                                      const GenerationRef& ref);

}  // namespace launcher_core::install
