/*
 * Applies the value rules to a platform bundle that the readers have already given its shape.
 * check_platform_bundle checks the main class and JVM arguments first. It then sends each artifact
 * through check_artifact, which hands its diffs to check_artifact_diffs, which sends each diff to
 * check_diff. After that come the cross-artifact ancestor rule and then the runtime. Every step
 * returns the first failure and stops, so no later rule runs once one fails. One set of
 * ASCII-folded names spans all artifacts of a bundle, while each artifact's diffs get their own
 * set of folded bases. URL checks run only when the staff flag is clear.
 */
#include "catalog/platform_checks.hpp"

#include <fmt/format.h>

#include <string>
#include <unordered_set>

#include "catalog/artifact_name.hpp"
#include "catalog/grammar.hpp"
#include "catalog/manifest_checks.hpp"
#include "catalog/path_scope.hpp"
#include "catalog/url_rules.hpp"

namespace launcher_core::catalog {

namespace {

// The jvm_args messages and the header quote 128 and 1024 literally, so those strings must change
// with these limits.
constexpr std::size_t kMaxJvmArgs = 128;
constexpr std::size_t kMaxJvmArgBytes = 1024;
constexpr std::size_t kMaxDiffs = 16;
constexpr std::size_t kMaxFormatBytes = 64;

std::unexpected<CatalogError> malformed_bundle(std::string detail) {
  return refuse(CatalogError::Malformed{std::move(detail)});
}

// Accepts ASCII letters, digits, dot, underscore and hyphen; the default "file-by-file-v1" passes.
bool format_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

bool well_formed_format(std::string_view format) {
  if (format.size() > kMaxFormatBytes) return false;
  for (char c : format) {
    if (!format_byte(c)) return false;
  }
  return true;
}

// i, j and k are the platform, artifact and diff indexes, used only for paths and messages; for
// example (0, 2, 1) gives "platforms[0].artifacts[2].diffs[1].sha256".
CatalogStatus check_diff(std::size_t i, std::size_t j, std::size_t k, const ArtifactDiff& diff, StaffFlag staff) {
  if (auto ok = validate_artifact_name(diff.name); !ok) return ok;
  if (auto ok = validate_artifact_name(diff.from); !ok) return ok;
  const auto path = [&](std::string_view field) {
    return fmt::format("platforms[{}].artifacts[{}].diffs[{}].{}", i, j, k, field);
  };
  if (auto ok = require_sha256_hex(path("from_hash"), diff.from_hash); !ok) return ok;
  if (auto ok = require_sha256_hex(path("sha256"), diff.sha256); !ok) return ok;
  if (staff == StaffFlag::clear) {
    if (auto ok = require_public_url(diff.url, path("url")); !ok) return ok;
  }
  if (diff.size == 0) {
    return malformed_bundle(fmt::format("platforms[{}].artifacts[{}].diffs[{}] declares zero size", i, j, k));
  }
  // This test comes before the grammar because well_formed_format accepts an empty string: its
  // loop has nothing to reject.
  if (diff.format.empty()) {
    return malformed_bundle(fmt::format("platforms[{}].artifacts[{}].diffs[{}] declares an empty format", i, j, k));
  }
  if (!well_formed_format(diff.format)) {
    return malformed_bundle(fmt::format("platforms[{}].artifacts[{}].diffs[{}] declares a malformed format", i, j, k));
  }
  return {};
}

CatalogStatus check_artifact(std::size_t i, std::size_t j, const Artifact& artifact,
                             std::unordered_set<std::string>& names, StaffFlag staff) {
  // The link test comes first, so an entry carrying a target is refused as a symlink even when its
  // name is also invalid.
  if (artifact.symlink_target) return refuse(CatalogError::SymlinkEntryForbidden{artifact.name});
  if (auto ok = validate_artifact_name(artifact.name); !ok) return ok;
  const auto path = [&](std::string_view field) { return fmt::format("platforms[{}].artifacts[{}].{}", i, j, field); };
  if (auto ok = require_sha256_hex(path("sha256"), artifact.sha256); !ok) return ok;
  if (staff == StaffFlag::clear) {
    if (auto ok = require_public_url(artifact.url, path("url")); !ok) return ok;
  }
  if (artifact.size == 0) {
    return malformed_bundle(fmt::format("platforms[{}].artifacts[{}] declares zero size", i, j));
  }
  // Runs after the per-field checks and folds case, so "Lib/A.jar" and "lib/a.jar" collide; the
  // set belongs to the caller and spans the whole bundle.
  if (!names.insert(fold_ascii_case(artifact.name)).second) {
    return refuse(CatalogError::DuplicateArtifact{artifact.name});
  }
  // The diffs are only reached once the artifact's own fields have passed and its name has been
  // registered.
  return check_artifact_diffs(i, j, artifact.diffs, staff);
}

CatalogStatus check_runtime(std::size_t i, const PlatformBundle& bundle, StaffFlag staff) {
  const RuntimeDescriptor& runtime = bundle.runtime;
  // On success validate_runtime_version gives back the core view, which is dropped here; only its
  // error is carried over as a status.
  if (auto ok = validate_runtime_version(runtime.version); !ok) return std::unexpected(ok.error());
  if (auto ok = require_sha256_hex(fmt::format("platforms[{}].runtime.sha256", i), runtime.sha256); !ok) return ok;
  if (staff == StaffFlag::clear) {
    if (auto ok = require_public_url(runtime.url, fmt::format("platforms[{}].runtime.url", i)); !ok) return ok;
  }
  if (runtime.size == 0) return malformed_bundle("runtime declares zero size");
  // The required Java executable depends on the bundle's os, which is why the whole bundle is
  // passed in and not just the runtime.
  return validate_runtime_inventory(runtime.files, bundle.os);
}

}  // namespace

CatalogStatus check_platform_bundle(std::size_t platform, const PlatformBundle& bundle, StaffFlag staff) {
  if (auto ok = validate_main_class(bundle.main_class); !ok) return ok;
  if (bundle.jvm_args.size() > kMaxJvmArgs) return malformed_bundle("jvm_args exceeds 128 entries");
  for (const std::string& arg : bundle.jvm_args) {
    // An argument with a NUL is refused even when it is within the byte limit.
    if (arg.size() > kMaxJvmArgBytes || arg.find('\0') != std::string::npos) {
      return malformed_bundle("jvm_args entry exceeds 1024 bytes or contains NUL");
    }
  }
  // One set for every artifact of this bundle; each call starts with an empty one.
  std::unordered_set<std::string> names;
  for (std::size_t j = 0; j < bundle.artifacts.size(); ++j) {
    if (auto ok = check_artifact(platform, j, bundle.artifacts[j], names, staff); !ok) return ok;
  }
  // Runs only after every artifact has passed, so the names compared are already valid and
  // distinct after folding.
  if (auto ok = check_artifact_ancestors(bundle.artifacts); !ok) return ok;
  return check_runtime(platform, bundle, staff);
}

CatalogStatus check_artifact_diffs(std::size_t platform, std::size_t artifact, const std::vector<ArtifactDiff>& diffs,
                                   StaffFlag staff) {
  if (diffs.size() > kMaxDiffs) {
    return malformed_bundle(
        fmt::format("platforms[{}].artifacts[{}] declares more than {} diffs", platform, artifact, kMaxDiffs));
  }
  std::unordered_set<std::string> bases;
  for (std::size_t k = 0; k < diffs.size(); ++k) {
    if (auto ok = check_diff(platform, artifact, k, diffs[k], staff); !ok) return ok;
    // Each diff is fully checked before its base is registered, so a diff from "Old.jar" that
    // follows one from "old.jar" fails as DuplicateDiff.
    if (!bases.insert(fold_ascii_case(diffs[k].from)).second) return refuse(CatalogError::DuplicateDiff{diffs[k].from});
  }
  return {};
}

CatalogStatus check_artifact_ancestors(const std::vector<Artifact>& artifacts) {
  std::vector<std::string> folded;
  folded.reserve(artifacts.size());
  // The names are folded once up front so the pair search compares lowercase names; the error
  // reports the original spellings by index.
  for (const Artifact& artifact : artifacts) folded.push_back(fold_ascii_case(artifact.name));
  if (auto pair = first_ancestor_pair(folded)) {
    return refuse(CatalogError::AncestorCollision{artifacts[pair->ancestor].name, artifacts[pair->descendant].name});
  }
  return {};
}

}  // namespace launcher_core::catalog
