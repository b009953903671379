/*
 * Finds the seed of a first launcher generation next to the running executable, with one locator
 * per platform, each answering none when no layout fits. The Windows and Linux locators try the
 * candidates from folder_then_parent: the executable's folder and that folder's parent. The macOS
 * locator reaches the bundle's Resources folder by two parent steps. Containment is judged on
 * canonical paths through resolved_within, while each returned path stays as it was built.
 */
#include "launcher_generations/seed_locate.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "launcher_generations/internal/regular_file.hpp"
#include "launcher_generations/launcher_generation_layout.hpp"
#include "launcher_generations/path_compare.hpp"
#include "platform/canonical_path.hpp"

namespace launcher_core::launcher_generations {
namespace {

using internal::regular_file_at;
using internal::regular_file_in;

constexpr std::string_view kInstallerLauncherGenerations = "generations";
constexpr std::string_view kLinuxSeedDir = "generation";
constexpr std::string_view kSeedManifest = "initial-generation.manifest.json";
constexpr std::string_view kSeedSidecar = "initial-generation.manifest.json.sig";

// `path` lies inside `dir` once both are resolved; none when either does
// not resolve.
std::optional<bool> resolved_within(const std::string& path, const std::string& dir) {
  auto resolved_path = platform::canonical_path(path);
  auto resolved_dir = platform::canonical_path(dir);
  // Either path failing to resolve gives none, which callers compare with true, so it counts as
  // not inside.
  if (!resolved_path || !resolved_dir) return std::nullopt;
  return path_within(*resolved_path, *resolved_dir);
}

// The executable's folder and that folder's parent, the missing ones left
// out (a bare name has no folder to look in: the current directory is not
// where an installation lies).
std::vector<std::string> folder_then_parent(const std::string& executable) {
  std::vector<std::string> found;
  auto folder = parent_path(executable);
  // A missing or empty parent ends the list early, so it holds zero, one or two candidates.
  if (!folder || folder->empty()) return found;
  found.push_back(*folder);
  if (auto up = parent_path(*folder); up && !up->empty()) found.push_back(std::move(*up));
  return found;
}

std::optional<std::string> installer_launcher_generation_in(platform::FileSystem& fs, const std::string& candidate,
                                                            const std::string& executable) {
  auto folder = fs.open_directory(candidate);
  if (!folder) return std::nullopt;
  // Its own entry must be a directory before it is opened.
  auto own = (*folder)->stat(kInstallerLauncherGenerations);
  if (!own || own->kind != platform::EntryKind::directory) return std::nullopt;
  auto generations = (*folder)->open_dir(kInstallerLauncherGenerations);
  if (!generations) return std::nullopt;
  auto names = (*generations)->list();
  if (!names) return std::nullopt;
  std::vector<std::string> counted;
  // Regular files are ignored. Every other entry, including one whose stat failed, is counted, and
  // exactly one must remain, so a stray second subfolder yields none.
  for (const std::string& name : *names) {
    auto info = (*generations)->stat(name);
    if (info && info->is_regular()) continue;
    counted.push_back(name);
  }
  if (counted.size() != 1) return std::nullopt;
  // The single counted entry is looked at again and must be a directory.
  auto info = (*generations)->stat(counted.front());
  if (!info || info->kind != platform::EntryKind::directory) return std::nullopt;
  std::string generation = (*generations)->child_path(counted.front());
  // Containment is required twice, each time canonically: the generation inside the candidate
  // here, and later the executable inside the generation.
  if (resolved_within(generation, candidate) != true) return std::nullopt;
  if (!regular_file_in(fs, generation, kReceiptName) || !regular_file_in(fs, generation, kWindowsEntryPoint)) {
    return std::nullopt;
  }
  if (resolved_within(executable, generation) != true) return std::nullopt;
  return generation;
}

}  // namespace

std::optional<std::string> installer_generation_locate(platform::FileSystem& fs, const std::string& executable) {
  for (const std::string& candidate : folder_then_parent(executable)) {
    if (auto found = installer_launcher_generation_in(fs, candidate, executable)) return found;
  }
  return std::nullopt;
}

std::optional<std::string> linux_seed_generation_locate(platform::FileSystem& fs, const std::string& executable) {
  auto candidates = folder_then_parent(executable);
  // The grandparent first: an install's program lies in <dir>/bin beside
  // <dir>/generation.
  std::reverse(candidates.begin(), candidates.end());
  for (const std::string& candidate : candidates) {
    std::string generation = join_path(candidate, kLinuxSeedDir);
    if (!regular_file_in(fs, generation, kReceiptName)) continue;
    // Beside the receipt, the generation must hold a Linux entry point as generation_entry_point
    // finds it.
    if (!generation_entry_point(fs, generation, catalog::OsName::linux)) continue;
    // A seed that holds the running program is no seed beside it.
    if (resolved_within(executable, generation) == true) continue;
    return generation;
  }
  return std::nullopt;
}

std::optional<SeedResources> seed_resources_locate(platform::FileSystem& fs, const std::string& executable,
                                                   std::optional<catalog::ArchName> arch) {
  auto folder = parent_path(executable);
  if (!folder) return std::nullopt;
  auto contents = parent_path(*folder);
  if (!contents) return std::nullopt;
  const auto components = path_components(*contents);
  // Only the last component is checked; the name of the bundle above it is not.
  if (components.empty() || components.back() != "Contents") return std::nullopt;
  const std::string resources = join_path(*contents, "Resources");
  SeedResources found{join_path(resources, kSeedManifest), join_path(resources, kSeedSidecar),
                      join_path(resources, "initial-generation.app.tar.gz")};
  if (arch) {
    std::string specific =
        join_path(resources, fmt::format("initial-generation-{}.app.tar.gz", catalog::arch_word(*arch)));
    // The architecture's archive replaces the plain one only when it is a regular file; otherwise
    // the plain name stays and must exist itself.
    if (regular_file_at(fs, specific)) found.archive = std::move(specific);
  }
  // All three are checked after the choice, so a missing manifest or sidecar gives none even when
  // an archive was found.
  if (!regular_file_at(fs, found.manifest) || !regular_file_at(fs, found.sidecar) ||
      !regular_file_at(fs, found.archive)) {
    return std::nullopt;
  }
  return found;
}

}  // namespace launcher_core::launcher_generations
