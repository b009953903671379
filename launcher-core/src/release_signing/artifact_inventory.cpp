#include "release_signing/artifact_inventory.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <limits>

#include "crypto/sha256.hpp"
#include "platform/directory_tree.hpp"
#include "platform/file_system.hpp"
#include "text/utf8.hpp"

namespace launcher_core::release_signing {

namespace {

// Signed artifacts are read whole; they are expected to fit in memory.
constexpr std::size_t kWholeArtifact = std::numeric_limits<std::size_t>::max() - 1;

SigningError recording(std::string text) {
  return SigningError{SigningError::Kind::digest_recording, std::move(text), {}};
}

SigningError recording_at(const std::filesystem::path& path, const platform::IoError& error) {
  return recording(fmt::format("{}: {}", path_text(path), error.reason()));
}

// The walk both inventories share (the one walk of a tree, in this
// module's words): the last directory met listed first, each listed once;
// a link anywhere is refused. `path` is the entry's path from `root` as
// given; `descend` says which directories met are walked too.
SigningResult<void> walk(
    platform::FileSystem& fs, const std::filesystem::path& root,
    const std::function<SigningResult<void>(const platform::TreeEntry&, const std::filesystem::path& path)>& visit,
    const std::function<bool(const platform::TreeEntry&)>& descend = {}) {
  // The root's own path is `root` as given, without a separator added.
  const auto path_of = [&](std::string_view relative) { return relative.empty() ? root : root / relative; };
  auto opened = fs.open_directory(root.native());
  if (!opened) return std::unexpected(recording_at(root, opened.error()));
  platform::TreeWalk<SigningError> walk;
  walk.visit = [&](const platform::TreeEntry& entry) -> SigningResult<void> {
    const std::filesystem::path path = path_of(entry.relative);
    if (entry.info.kind == platform::EntryKind::symlink) {
      return std::unexpected(recording(fmt::format("link rejected: {}", path_text(path))));
    }
    return visit(entry, path);
  };
  walk.descend = descend;
  walk.failed = [&](platform::TreeStep step, std::string_view, std::string_view relative,
                    const platform::IoError& error) {
    // An entry that cannot be looked at is named by the system's text alone.
    if (step == platform::TreeStep::look) return recording(error.reason());
    return recording_at(path_of(relative), error);
  };
  return platform::walk_tree(**opened, walk);
}

}  // namespace

SigningResult<ArtifactInventory> inventory_release_artifacts(platform::FileSystem& fs,
                                                             const std::filesystem::path& root) {
  ArtifactInventory inventory;
  auto walked = walk(
      fs, root,
      [&](const platform::TreeEntry& entry, const std::filesystem::path& path) -> SigningResult<void> {
        const std::string extension = lowered_extension(entry.name).value_or("");
        if (entry.info.kind == platform::EntryKind::directory) {
          if (extension == "app") inventory.app_bundles.push_back(path);
        } else if (extension == "dmg" || extension == "pkg") {
          inventory.mac_packages.push_back(path);
        } else if (path_has_signable_extension(path)) {
          inventory.pe_files.push_back(path);
        } else {
          inventory.other_files.push_back(path);
        }
        return {};
      },
      // An application bundle is signed as a whole: what it holds is not
      // sorted into the lists.
      [](const platform::TreeEntry& entry) { return lowered_extension(entry.name) != "app"; });
  if (!walked) return std::unexpected(std::move(walked.error()));
  for (auto* list : {&inventory.pe_files, &inventory.app_bundles, &inventory.mac_packages, &inventory.other_files}) {
    std::sort(list->begin(), list->end());
  }
  return inventory;
}

SigningResult<std::map<std::string, std::string>> record_final_digests(
    platform::FileSystem& fs, const std::vector<std::filesystem::path>& files) {
  std::map<std::string, std::string> digests;
  for (const auto& file : files) {
    const std::filesystem::path parent = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    auto dir = fs.open_directory(parent.native());
    if (!dir) return std::unexpected(recording_at(file, dir.error()));
    auto content = (*dir)->read_file(file.filename().native(), kWholeArtifact);
    if (!content) return std::unexpected(recording_at(file, content.error()));
    digests.insert_or_assign(path_text(file), crypto::sha256_hex(content->bytes));
  }
  return digests;
}

SigningResult<std::vector<BundleInventory>> inventory_signed_bundles(
    platform::FileSystem& fs, const std::vector<std::filesystem::path>& bundles) {
  std::vector<BundleInventory> inventories;
  for (const auto& bundle : bundles) {
    BundleInventory inventory{path_text(bundle), {}};
    auto walked = walk(
        fs, bundle, [&](const platform::TreeEntry& entry, const std::filesystem::path& path) -> SigningResult<void> {
          if (entry.info.kind == platform::EntryKind::directory) return {};
          auto content = entry.dir.read_file(entry.name, kWholeArtifact);
          if (!content) return std::unexpected(recording_at(path, content.error()));
          inventory.files.push_back(
              BundleFile{text::utf8_lossy(entry.relative), content->bytes.size(), crypto::sha256_hex(content->bytes)});
          return {};
        });
    if (!walked) return std::unexpected(std::move(walked.error()));
    std::sort(inventory.files.begin(), inventory.files.end(),
              [](const BundleFile& a, const BundleFile& b) { return a.path < b.path; });
    inventories.push_back(std::move(inventory));
  }
  return inventories;
}

}  // namespace launcher_core::release_signing
