#include "release_signing/artifact_inventory.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>

#include "crypto/sha256.hpp"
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

// One entry met by a walk: the directory that holds it, its name there, its
// path from the walk's root as given, and what it is.
struct WalkEntry {
  platform::Directory& dir;
  const std::string& name;
  const std::filesystem::path& path;
  const std::string& relative;  // from the root, '/'-separated
  const platform::EntryInfo& info;
};

// Whether a directory met by a walk is walked too.
enum class Descend : std::uint8_t { no, yes };
using WalkVisitor = std::function<SigningResult<Descend>(const WalkEntry&)>;

// The walk both inventories share: an explicit stack, the last directory
// pushed listed first, each listed once; a link anywhere is refused.
SigningResult<void> walk(platform::FileSystem& fs, const std::filesystem::path& root, const WalkVisitor& visit) {
  struct Pending {
    std::unique_ptr<platform::Directory> dir;
    std::filesystem::path path;
    std::string relative;
  };
  std::vector<Pending> stack;
  auto opened = fs.open_directory(root.native());
  if (!opened) return std::unexpected(recording_at(root, opened.error()));
  stack.push_back({std::move(*opened), root, {}});
  while (!stack.empty()) {
    Pending current = std::move(stack.back());
    stack.pop_back();
    auto names = current.dir->list();
    if (!names) return std::unexpected(recording_at(current.path, names.error()));
    for (const std::string& name : *names) {
      auto info = current.dir->stat(name);
      if (!info) return std::unexpected(recording(info.error().reason()));
      std::filesystem::path path = current.path / name;
      if (info->kind == platform::EntryKind::symlink) {
        return std::unexpected(recording(fmt::format("link rejected: {}", path_text(path))));
      }
      std::string relative = current.relative.empty() ? name : current.relative + "/" + name;
      auto descend = visit(WalkEntry{*current.dir, name, path, relative, *info});
      if (!descend) return std::unexpected(std::move(descend.error()));
      if (*descend == Descend::no) continue;
      auto dir = current.dir->open_dir(name);
      if (!dir) return std::unexpected(recording_at(path, dir.error()));
      stack.push_back({std::move(*dir), std::move(path), std::move(relative)});
    }
  }
  return {};
}

}  // namespace

SigningResult<ArtifactInventory> inventory_release_artifacts(platform::FileSystem& fs,
                                                             const std::filesystem::path& root) {
  ArtifactInventory inventory;
  auto walked = walk(fs, root, [&](const WalkEntry& entry) -> SigningResult<Descend> {
    const std::string extension = lowered_extension(entry.name).value_or("");
    if (entry.info.kind == platform::EntryKind::directory) {
      if (extension != "app") return Descend::yes;
      inventory.app_bundles.push_back(entry.path);
    } else if (extension == "dmg" || extension == "pkg") {
      inventory.mac_packages.push_back(entry.path);
    } else if (path_has_signable_extension(entry.path)) {
      inventory.pe_files.push_back(entry.path);
    } else {
      inventory.other_files.push_back(entry.path);
    }
    return Descend::no;
  });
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
    auto walked = walk(fs, bundle, [&](const WalkEntry& entry) -> SigningResult<Descend> {
      if (entry.info.kind == platform::EntryKind::directory) return Descend::yes;
      auto content = entry.dir.read_file(entry.name, kWholeArtifact);
      if (!content) return std::unexpected(recording_at(entry.path, content.error()));
      inventory.files.push_back(
          BundleFile{text::utf8_lossy(entry.relative), content->bytes.size(), crypto::sha256_hex(content->bytes)});
      return Descend::no;
    });
    if (!walked) return std::unexpected(std::move(walked.error()));
    std::sort(inventory.files.begin(), inventory.files.end(),
              [](const BundleFile& a, const BundleFile& b) { return a.path < b.path; });
    inventories.push_back(std::move(inventory));
  }
  return inventories;
}

}  // namespace launcher_core::release_signing
