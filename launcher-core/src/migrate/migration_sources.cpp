/*
 * Finds and classifies migration sources without opening any of their files. A legacy home is
 * classified by the last name of its path, matched byte for byte against a fixed table and the
 * staff name. A scan joins each subdirectory name of a home to that home and keeps only the names
 * that classify. Installed launchers come from uninstall entries whose display name mentions a
 * game and whose location is a directory seen without following a link. They are then ordered and
 * deduplicated by a name-by-name path order, in which repeated or trailing slashes and "." names
 * make no difference.
 */
#include "migrate/migration_sources.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "json/json.hpp"
#include "migrate/migration_refusal.hpp"
#include "migrate/unfollowed_path.hpp"
#include "text/utf8.hpp"

namespace launcher_core::migrate {
namespace {

// One row of the legacy table: an exact directory name, and the game and channel that a home of
// that name migrates into.
struct LegacyHomeName {
  std::string_view name;
  std::string_view game;
  std::string_view channel;
};

// The names the older clients gave their homes. There is no beta home of
// quon; both of its names are the live channel.
constexpr std::array<LegacyHomeName, 4> kLegacyHomes{{
    {".quonzarn", "quon", "live"},
    {".quonopenplay", "quon", "live"},
    {".tamselopenplay", "tamsel", "live"},
    {".tamselopenplay-beta", "tamsel", "beta"},
}};

// Avoids a doubled slash: "/home/u/" and "/home/u" both join ".quonzarn" into "/home/u/.quonzarn".
std::string joined(const std::string& dir, std::string_view name) {
  if (!dir.empty() && dir.back() == '/') return dir + std::string(name);
  return fmt::format("{}/{}", dir, name);
}

// The names of a path, for an order that compares name by name (so "a/b"
// comes before "a-b/c", as a path's components do).
std::vector<std::string_view> path_names(std::string_view path) {
  std::vector<std::string_view> names;
  std::size_t start = 0;
  // Runs while start <= size so that a path without a trailing slash still yields its last name.
  // Empty names (from "//" or a trailing "/") and "." are dropped while ".." is kept, so "a//./b/"
  // gives {"a", "b"} and an empty path gives none.
  while (start <= path.size()) {
    const auto slash = path.find('/', start);
    const auto end = slash == std::string_view::npos ? path.size() : slash;
    if (end > start && path.substr(start, end - start) != ".") names.push_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return names;
}

bool path_less(std::string_view a, std::string_view b) {
  // An absolute path sorts before a relative one, as a root component does.
  const bool a_root = a.starts_with('/');
  const bool b_root = b.starts_with('/');
  if (a_root != b_root) return a_root;
  const auto x = path_names(a);
  const auto y = path_names(b);
  // Compares name lists rather than bytes; compared as bytes, "a-b/c" would come first because '-'
  // sorts below '/'.
  return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
}

// Equivalence under path_less: "/opt/x/", "/opt/x" and "/opt/./x" are equal, but "/opt/y/../x" is
// not, because ".." is kept as a name.
bool path_equal(std::string_view a, std::string_view b) { return !path_less(a, b) && !path_less(b, a); }

}  // namespace

std::optional<std::string_view> path_final_name(std::string_view path) {
  // Loops so that trailing "." names come off one at a time: "a/b/./." becomes "a/b/." and then
  // "a/b", which yields "b".
  while (true) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last == "." && slash != std::string_view::npos) {
      path = path.substr(0, slash + 1);
      continue;
    }
    // A lone "/" leaves an empty last name, and a lone "." has no slash before it to drop, so both
    // of them, like "..", give none.
    if (last.empty() || last == "." || last == "..") return std::nullopt;
    return last;
  }
}

std::string path_label(std::string_view path) { return text::utf8_lossy(path); }

std::expected<SourceKind, CoreError> migration_source_kind_parse(std::string_view text) {
  if (auto kind = json::from_word<SourceKind>(text)) return *kind;
  return std::unexpected(
      migration_refusal(fmt::format("unknown source kind '{}': expected 'client-data' or 'installed-launcher'", text)));
}

std::expected<HomeClass, CoreError> legacy_home_classify(std::string_view path) {
  const auto name = path_final_name(path);
  // The refusal below quotes the name as it is, so checking UTF-8 here means it only ever quotes
  // valid text.
  if (!name || !text::is_valid_utf8(*name)) {
    return std::unexpected(
        migration_refusal(fmt::format("source home '{}' has no classifiable directory name", path_label(path))));
  }
  // The staff name is tested before the table and does not appear in it, so the staff home is
  // never returned as a target.
  if (*name == kStaffHomeName) return StaffHome{std::string(path), path_label(path)};
  for (const auto& home : kLegacyHomes) {
    if (*name == home.name) {
      return MigrationTarget{std::string(home.game), std::string(home.channel), std::string(path), path_label(path),
                             SourceKind::client_data};
    }
  }
  return std::unexpected(
      migration_refusal(fmt::format("unrecognised legacy home '{}': refusing (no silent merges)", *name)));
}

std::vector<HomeClass> legacy_homes_scan(platform::FileSystem& fs, const std::string& home) {
  std::vector<HomeClass> found;
  auto dir = fs.open_directory(home);
  // A home that cannot be opened or listed gives an empty result, not an error.
  if (!dir) return found;
  auto names = (*dir)->list();
  if (!names) return found;
  // The listing is in byte order, which for names of one directory is also
  // the order of their paths.
  for (const auto& name : *names) {
    auto info = (*dir)->stat(name);
    // Entries whose stat fails or that are not directories are skipped, and a directory whose name
    // does not classify is dropped together with its refusal.
    if (!info || info->kind != platform::EntryKind::directory) continue;
    if (auto classified = legacy_home_classify(joined(home, name))) found.push_back(std::move(*classified));
  }
  return found;
}

std::optional<std::string_view> launcher_display_name_game(std::string_view display_name) {
  std::string lower(display_name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Tamsel is tested first, so a display name holding both words counts as tamsel. Each byte is
  // lowered on its own, through unsigned char.
  if (lower.find("tamsel") != std::string::npos) return "tamsel";
  if (lower.find("quon") != std::string::npos) return "quon";
  return std::nullopt;
}

std::vector<InstalledLauncher> installed_launchers(platform::FileSystem& fs,
                                                   const std::vector<platform::UninstallEntry>& entries) {
  std::vector<InstalledLauncher> launchers;
  for (const auto& entry : entries) {
    // Only whether a game matches is tested; which game it is, is not kept.
    if (!launcher_display_name_game(entry.display_name)) continue;
    // A location that cannot be stat'ed without following a link, or is not a directory, drops the
    // entry.
    auto info = stat_unfollowed(fs, entry.install_location);
    if (!info || info->kind != platform::EntryKind::directory) continue;
    launchers.push_back({entry.install_location, "registry:" + entry.display_name});
  }
  // Stable, so that of one location named twice the entry listed first
  // stays: the current user's before the machine's.
  std::stable_sort(launchers.begin(), launchers.end(),
                   [](const auto& a, const auto& b) { return path_less(a.install_location, b.install_location); });
  // std::unique only merges neighbours; sorting by path_less puts every path_equal location side
  // by side, so each location is kept once.
  launchers.erase(
      std::unique(launchers.begin(), launchers.end(),
                  [](const auto& a, const auto& b) { return path_equal(a.install_location, b.install_location); }),
      launchers.end());
  return launchers;
}

}  // namespace launcher_core::migrate
