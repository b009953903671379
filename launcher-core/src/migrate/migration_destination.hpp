#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/platform_bundle.hpp"
#include "install/install_store.hpp"
#include "install/staged_identities.hpp"
#include "protocol/core_error.hpp"
#include "trust/verified_manifest.hpp"

// The release a migration installs when no fixture names one, and the
// checks of what a migration installed. The legacy home only ever
// contributes files: the release itself is one this program verified and
// cached, and it is verified again against the trust store before a
// migration relies on it.
namespace launcher_core::migrate {

// The newest cached manifest of the channel (the greatest release
// sequence; of equal ones the last the cache lists), verified again against
// the data root's trust store; none when nothing is cached. Refusals
// (`InvalidArgument` for "migrate_existing"): "cached manifest lacks its
// detached sidecar; cannot re-verify" and "cached manifest failed
// production re-verification ({})" with the reason code. Cache errors pass
// through.
[[nodiscard]] std::expected<std::optional<trust::VerifiedManifest>, protocol::CoreError>
cached_manifest_reverify_for_migration(const install::InstallStore& store, const std::string& data_root,
                                       std::string_view game, std::string_view channel);

// The platform bundle this build installs (linux/x86_64): `InvalidArgument`
// {"migrate_existing", "manifest has no bundle for the current platform"}
// when the manifest has none.
[[nodiscard]] std::expected<catalog::PlatformBundle, protocol::CoreError> migration_platform_bundle(
    const catalog::GameManifest& manifest);

// Whether `versions/<digest>/<generation>` of the channel still holds every
// artifact of the manifest's bundle, byte for byte (files it does not name
// are not looked at). False when the manifest is in neither cache, has no
// bundle or an empty one, the directory cannot be opened or walked, or any
// file is missing, unreadable, no plain regular file, or different. Errors
// only when a cache cannot be read. The files are hashed several at a
// time (install::first_artifact_mismatch), except those `staged` recorded
// as the install that committed the generation hashed them, while they
// keep the identity they had then.
[[nodiscard]] std::expected<bool, protocol::CoreError> destination_generation_intact(
    const install::InstallStore& store, std::string_view game, std::string_view channel, std::string_view digest,
    std::uint64_t generation, const install::StagedIdentities* staged = nullptr);

// Whether the channel's active generation is the release `digest` and
// holds exactly `artifacts`, byte for byte: what an install of it would
// answer up to date on, taking nothing (install::installed_generation_
// intact). Errors only when the activation record cannot be read.
[[nodiscard]] std::expected<bool, protocol::CoreError> release_installed_intact(
    const install::InstallStore& store, std::string_view game, std::string_view channel, std::string_view digest,
    std::span<const catalog::Artifact> artifacts);

// The names of the artifacts whose URL was fetched, each once, in byte
// order.
[[nodiscard]] std::vector<std::string> fetched_artifact_names(std::span<const catalog::Artifact> artifacts,
                                                              std::span<const std::string> fetched_urls);

}  // namespace launcher_core::migrate
