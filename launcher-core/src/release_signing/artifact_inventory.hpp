#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "release_signing/signing_plan.hpp"

// What a release-candidate directory holds for the signing plan, and what
// the signed files hold afterwards. Everything here reads; a link anywhere
// in a walked tree is refused, since signing through one could sign a file
// outside the release. Failures are `digest_recording`.
namespace launcher_core::release_signing {

// Four lists, each sorted component by component, each component by its
// bytes.
struct ArtifactInventory {
  std::vector<std::filesystem::path> pe_files;      // exe, dll, msi, sys (any case)
  std::vector<std::filesystem::path> app_bundles;   // directories ending ".app" (any case), not walked
  std::vector<std::filesystem::path> mac_packages;  // dmg, pkg (any case)
  std::vector<std::filesystem::path> other_files;
};

struct BundleFile {
  std::string path;  // relative to the bundle, '/'-separated
  std::uint64_t size = 0;
  std::string sha256;
  friend bool operator==(const BundleFile&, const BundleFile&) = default;
};

struct BundleInventory {
  std::string bundle;             // the bundle's path text as given
  std::vector<BundleFile> files;  // sorted by `path`, byte-wise
};

// Walks `root` (opened as given through `fs`; links below it refused) and
// sorts every entry into the four lists.
[[nodiscard]] SigningResult<ArtifactInventory> inventory_release_artifacts(platform::FileSystem& fs,
                                                                           const std::filesystem::path& root);

// Path text to SHA-256 hex of each file, read whole through `fs`, ordered
// by path text.
[[nodiscard]] SigningResult<std::map<std::string, std::string>> record_final_digests(
    platform::FileSystem& fs, const std::vector<std::filesystem::path>& files);

// Every file below each bundle with its size and SHA-256, bundles in the
// given order, read through `fs`; the first failure ends the whole call.
[[nodiscard]] SigningResult<std::vector<BundleInventory>> inventory_signed_bundles(
    platform::FileSystem& fs, const std::vector<std::filesystem::path>& bundles);

}  // namespace launcher_core::release_signing
