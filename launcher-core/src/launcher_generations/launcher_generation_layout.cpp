/*
 * Answers per platform where a generation's entry point is, which generation an entry point
 * belongs to, and which subtree its identity covers. Windows and macOS entry points are joined
 * from fixed names, and only Linux reads the disk to find its single AppImage. The reverse mapping
 * works on text alone by peeling path components. The macOS scope is the bundle, reached with
 * links followed; elsewhere the scope is a duplicate of the generation handle, with the receipt
 * excluded.
 */
#include "launcher_generations/launcher_generation_layout.hpp"

#include <fmt/format.h>

#include <vector>

#include "launcher_generations/path_compare.hpp"
#include "platform/link_follow.hpp"
#include "protocol/self_update_errors.hpp"

namespace launcher_core::launcher_generations {
namespace {

// The text after the last dot of a file name; a name whose only dot is its
// first character has none.
std::string_view extension_of(std::string_view name) {
  // E.g. "x.AppImage" gives "AppImage", ".AppImage" gives nothing, and "a.b." gives an empty
  // extension.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

std::expected<std::string, protocol::CoreError> linux_entry_point(platform::FileSystem& fs,
                                                                  const std::string& generation) {
  auto unreadable = [&](const platform::IoError& error) {
    return protocol::io_failure(fmt::format("generation read failed at {}: {}", generation, error.reason()));
  };
  auto dir = fs.open_directory(generation);
  if (!dir) return unreadable(dir.error());
  auto names = (*dir)->list();
  if (!names) return unreadable(names.error());
  std::vector<std::string> found;
  for (const std::string& name : *names) {
    // The comparison is exact and case-sensitive, so "x.appimage" is skipped.
    if (extension_of(name) != kAppImageExtension) continue;
    // Each name is first looked at as itself: a failed look is an error, while a link that cannot
    // be followed only drops the candidate.
    auto own = (*dir)->stat(name);
    if (!own) return protocol::io_failure(fmt::format("generation entry read failed: {}", own.error().message()));
    // A link counts when what it finally names is a regular file; a
    // dangling one is no candidate.
    auto info = own->kind == platform::EntryKind::symlink ? platform::stat_following_links(**dir, name) : own;
    // Directories and special entries, whether direct or reached through a link, are not
    // candidates.
    if (info && info->is_regular()) found.push_back((*dir)->child_path(name));
  }
  if (found.empty()) {
    return std::unexpected(
        protocol::self_update_refusal(fmt::format("Linux generation has no outer AppImage at {}", generation)));
  }
  // Two or more candidates are refused rather than one picked, so the choice never depends on
  // listing order.
  if (found.size() > 1) {
    return std::unexpected(protocol::self_update_refusal(
        fmt::format("Linux generation has {} outer AppImages, expected exactly one", found.size())));
  }
  return std::move(found.front());
}

}  // namespace

std::expected<std::string, protocol::CoreError> generation_entry_point(platform::FileSystem& fs,
                                                                       const std::string& generation,
                                                                       catalog::OsName os) {
  switch (os) {
    case catalog::OsName::windows:
      return fmt::format("{}/{}", generation, kWindowsEntryPoint);
    case catalog::OsName::macos:
      return fmt::format("{}/{}/{}", generation, kMacBundle, kMacBundleExecutable);
    case catalog::OsName::linux:
      break;
  }
  return linux_entry_point(fs, generation);
}

std::optional<std::string> parent_path(std::string_view path) {
  auto components = path_components(path);
  // A leading "/" component marks an absolute path; it is set aside so popping never removes it.
  // E.g. "/a/b" gives "/a", "a" gives "", and "/" gives no parent.
  const bool absolute = !components.empty() && components.front() == "/";
  if (absolute) components.erase(components.begin());
  if (components.empty()) return std::nullopt;
  components.pop_back();
  return fmt::format("{}{}", absolute ? "/" : "", fmt::join(components, "/"));
}

std::expected<std::string, protocol::CoreError> generation_dir_from_entry_point(std::string_view entry,
                                                                                catalog::OsName os) {
  // Indexed by level: level 0 is the executable's parent, which is all Windows and Linux ever use.
  // E.g. "/g/B.app/Contents/MacOS/x" climbs to "/g".
  static constexpr std::string_view kMacLevels[] = {
      "upgrade child entry point has no parent directory",
      "macOS entry point is not inside Contents/MacOS",
      "macOS entry point is not inside a bundle",
      "macOS bundle is not inside a generation",
  };
  // Only the depth is used; the names of the components passed over are not compared.
  const std::size_t levels = os == catalog::OsName::macos ? 4 : 1;
  std::string current(entry);
  for (std::size_t level = 0; level < levels; ++level) {
    auto parent = parent_path(current);
    if (!parent) return std::unexpected(protocol::self_update_refusal(std::string(kMacLevels[level])));
    current = std::move(*parent);
  }
  return current;
}

std::expected<InventoryScope, protocol::CoreError> generation_inventory_scope(platform::Directory& generation,
                                                                              catalog::OsName os) {
  // The caller's handle is duplicated so the scope owns its own root; the receipt is excluded
  // because it sits at that root.
  if (os != catalog::OsName::macos) {
    auto root = generation.duplicate();
    if (!root) {
      return protocol::io_failure(
          fmt::format("generation read failed at {}: {}", generation.path(), root.error().reason()));
    }
    return InventoryScope{std::move(*root), true};
  }
  auto missing = [&] {
    return std::unexpected(protocol::self_update_refusal(
        fmt::format("macOS generation is missing {} at {}", kMacBundle, generation.path())));
  };
  // Any failure, whether resolving the bundle's links or opening the result as a directory,
  // becomes the same missing-bundle refusal.
  auto bundle = platform::follow_links(generation, std::string(kMacBundle));
  if (!bundle) return missing();
  auto root = bundle->dir->open_dir(bundle->name);
  if (!root) return missing();
  // The receipt sits at the generation's top, outside the bundle, so nothing inside needs
  // skipping.
  return InventoryScope{std::move(*root), false};
}

}  // namespace launcher_core::launcher_generations
