/*
 * Decides whether a game's channel may be shown and lists the (game, channel) pairs installed on
 * this machine by walking the data root and the installs directory through directory handles, each
 * opened below its parent. Every open, listing and stat goes through the helpers below. They turn
 * a failed read into "not visible" or "skipped" and pass its error on to the caller's
 * `FolderReads`. Paths built with `below` are only ever handed to `reads`; the handles do the
 * opening. `channel_is_visible` settles the cheap cases before it touches the file system.
 */
#include "api/channel_visibility.hpp"

#include "install/install_store.hpp"
#include "text/safe_id.hpp"

namespace launcher_core::api {

namespace {

constexpr std::string_view kBetaChannel = "beta";
// Only stat'ed below the data root, never opened or read.
constexpr std::string_view kBetaMarker = "beta-access";

// Joins with one slash and no normalisation, e.g. ("/d/installs", "g") gives "/d/installs/g".
std::string below(const std::string& folder, std::string_view name) { return folder + "/" + std::string(name); }

// What a read gave, or none when it failed, which `reads` is told.
template <class T>
std::optional<T> read_or_told(platform::IoResult<T> result, FolderReads& reads) {
  if (!result) {
    // The error goes to `reads` and stops here, so every caller sees a failed read only as
    // "nothing there".
    reads.read_failed(result.error());
    return std::nullopt;
  }
  return std::move(*result);
}

// `parent/name`, a directory and not a link.
std::optional<std::unique_ptr<platform::Directory>> open_below(platform::Directory& parent, std::string_view name,
                                                               FolderReads& reads) {
  return read_or_told(parent.open_dir(name), reads);
}

// The names in `dir` (the folder at `path`), watched before they are read;
// none when it cannot be listed.
std::optional<std::vector<std::string>> names_in(platform::Directory& dir, const std::string& path,
                                                 FolderReads& reads) {
  // `reads` hears of the folder before the listing, even a listing that then fails.
  reads.before_reading(path);
  return read_or_told(dir.list(), reads);
}

// Whether `parent/name` (the folder at `parent_path`) is a directory (not a
// link) that lists at least one entry.
bool lists_entries(platform::Directory& parent, const std::string& parent_path, std::string_view name,
                   FolderReads& reads) {
  auto dir = open_below(parent, name, reads);
  if (!dir) return false;
  auto names = names_in(**dir, below(parent_path, name), reads);
  // An empty listing and a failed one both give false.
  return names && !names->empty();
}

std::optional<std::unique_ptr<platform::Directory>> open_folder(platform::FileSystem& files, const std::string& path,
                                                                FolderReads& reads) {
  return read_or_told(files.open_directory(path), reads);
}

bool has_beta_marker(const CommandContext& context, FolderReads& reads) {
  if (!context.root()) return false;
  auto root = open_folder(context.services().files, *context.root(), reads);
  if (!root) return false;
  // A failed stat is told to `reads` and counts as no marker; any entry other than a regular file
  // also gives false.
  auto info = (*root)->stat(kBetaMarker);
  if (!info) reads.read_failed(info.error());
  return info && info->is_regular();
}

bool has_installed_beta(const CommandContext& context, std::string_view game, FolderReads& reads) {
  auto installs = installs_dir_of(context);
  // The game name is refused before it is ever used as a name to open.
  if (!installs || !text::is_safe_id(game)) return false;
  // Each folder is told to `reads` before anything inside it is opened or listed.
  reads.before_reading(*installs);
  auto root = open_folder(context.services().files, *installs, reads);
  if (!root) return false;
  const std::string game_path = below(*installs, game);
  auto game_dir = open_below(**root, game, reads);
  if (!game_dir) return false;
  reads.before_reading(game_path);
  auto channel_dir = open_below(**game_dir, kBetaChannel, reads);
  if (!channel_dir) return false;
  const std::string channel_path = below(game_path, kBetaChannel);
  reads.before_reading(channel_path);
  // Only `versions` counts for beta; `manifests` alone does not make it visible, unlike in
  // `installed_game_channels`.
  return lists_entries(**channel_dir, channel_path, "versions", reads);
}

}  // namespace

// An explicit installs directory wins; otherwise root "/d" gives "/d/installs".
std::optional<std::string> installs_dir_of(const CommandContext& context) {
  if (context.installs_dir()) return context.installs_dir();
  if (context.root()) return *context.root() + "/installs";
  return std::nullopt;
}

bool channel_is_visible(const CommandContext& context, std::string_view game, std::string_view channel) {
  // A local `FolderReads` whose record is dropped when the call returns.
  FolderReads unwatched;
  return channel_is_visible(context, game, channel, unwatched);
}

bool channel_is_visible(const CommandContext& context, std::string_view game, std::string_view channel,
                        FolderReads& reads) {
  // A non-beta channel and dev mode return before any file is touched; the marker stat comes
  // before the walk of the installs tree.
  if (channel != kBetaChannel) return true;
  if (context.is_dev()) return true;
  if (has_beta_marker(context, reads)) return true;
  return has_installed_beta(context, game, reads);
}

std::vector<checker::GameChannel> installed_game_channels(platform::FileSystem& files, const std::string& installs_dir,
                                                          FolderReads& reads) {
  std::vector<checker::GameChannel> found;
  auto root = open_folder(files, installs_dir, reads);
  if (!root) return found;
  auto games = names_in(**root, installs_dir, reads);
  if (!games) return found;
  for (const auto& game : *games) {
    if (!install::is_game_folder_name(game)) continue;
    auto game_dir = open_below(**root, game, reads);
    if (!game_dir) continue;
    const std::string game_path = below(installs_dir, game);
    auto channels = names_in(**game_dir, game_path, reads);
    if (!channels) continue;
    for (const auto& channel : *channels) {
      // Channel names are checked as ids before they are opened.
      if (!text::is_safe_id(channel)) continue;
      auto channel_dir = open_below(**game_dir, channel, reads);
      if (!channel_dir) continue;
      const std::string channel_path = below(game_path, channel);
      reads.before_reading(channel_path);
      // `versions` is listed first, and `manifests` is listed only when `versions` is missing or
      // empty, so a channel with both is still added once.
      const bool versions = lists_entries(**channel_dir, channel_path, "versions", reads);
      if (versions || lists_entries(**channel_dir, channel_path, "manifests", reads)) {
        found.push_back({game, channel});
      }
    }
  }
  // A failure at any level drops only that branch; the result may be empty but is never an error.
  return found;
}

}  // namespace launcher_core::api
