#pragma once
#include <cstddef>
#include <vector>

#include "catalog/catalog_error.hpp"
#include "catalog/platform_bundle.hpp"
#include "catalog/verify_expectation.hpp"

// The rules on one platform bundle of a game manifest, its artifacts and
// their diffs, in the order a manifest meets them. Indexes count from 0
// and fill the field paths and messages ("platforms[0].artifacts[2].url").
namespace launcher_core::catalog {

// The main class, the JVM arguments (at most 128, each at most 1024 bytes
// without NUL), each artifact in order, the ancestor rule, then the
// runtime: version grammar, digest, (public) URL, non-zero size and the
// inventory for the bundle's `os`. Whether two bundles serve one platform
// is the manifest's rule.
[[nodiscard]] CatalogStatus check_platform_bundle(std::size_t platform, const PlatformBundle& bundle, StaffFlag staff);

// The diffs of artifact `artifact` of platform `platform`: at most 16;
// each with valid names, digests, (public) URL, a non-zero size, a
// well-formed format, and a base unique after ASCII lowercasing.
[[nodiscard]] CatalogStatus check_artifact_diffs(std::size_t platform, std::size_t artifact,
                                                 const std::vector<ArtifactDiff>& diffs, StaffFlag staff);

// `ancestor-collision` for the first pair of one platform's artifacts
// where one (lowercased) name is a directory holding the other.
[[nodiscard]] CatalogStatus check_artifact_ancestors(const std::vector<Artifact>& artifacts);

}  // namespace launcher_core::catalog
