#include "api/channel_visibility.hpp"

#include "install/install_store.hpp"
#include "text/safe_id.hpp"

namespace launcher_core::api {

namespace {

constexpr std::string_view kBetaChannel = "beta";
constexpr std::string_view kBetaMarker = "beta-access";

// Whether `parent/name` is a directory (not a link) that lists at least
// one entry.
bool lists_entries(platform::Directory& parent, std::string_view name) {
  auto dir = parent.open_dir(name);
  if (!dir) return false;
  auto names = (*dir)->list();
  return names && !names->empty();
}

bool has_beta_marker(const CommandContext& context) {
  if (!context.root()) return false;
  auto root = context.services().files.open_directory(*context.root());
  if (!root) return false;
  auto info = (*root)->stat(kBetaMarker);
  return info && info->is_regular();
}

bool has_installed_beta(const CommandContext& context, std::string_view game) {
  auto installs = installs_dir_of(context);
  if (!installs || !text::is_safe_id(game)) return false;
  auto root = context.services().files.open_directory(*installs);
  if (!root) return false;
  auto game_dir = (*root)->open_dir(game);
  if (!game_dir) return false;
  auto channel_dir = (*game_dir)->open_dir(kBetaChannel);
  return channel_dir && lists_entries(**channel_dir, "versions");
}

}  // namespace

std::optional<std::string> installs_dir_of(const CommandContext& context) {
  if (context.installs_dir()) return context.installs_dir();
  if (context.root()) return *context.root() + "/installs";
  return std::nullopt;
}

bool channel_is_visible(const CommandContext& context, std::string_view game, std::string_view channel) {
  if (channel != kBetaChannel) return true;
  if (context.is_dev()) return true;
  if (has_beta_marker(context)) return true;
  return has_installed_beta(context, game);
}

std::vector<checker::GameChannel> installed_game_channels(platform::FileSystem& files,
                                                          const std::string& installs_dir) {
  std::vector<checker::GameChannel> found;
  auto root = files.open_directory(installs_dir);
  if (!root) return found;
  auto games = (*root)->list();
  if (!games) return found;
  for (const auto& game : *games) {
    if (!install::is_game_folder_name(game)) continue;
    auto game_dir = (*root)->open_dir(game);
    if (!game_dir) continue;
    auto channels = (*game_dir)->list();
    if (!channels) continue;
    for (const auto& channel : *channels) {
      if (!text::is_safe_id(channel)) continue;
      auto channel_dir = (*game_dir)->open_dir(channel);
      if (!channel_dir) continue;
      if (lists_entries(**channel_dir, "versions") || lists_entries(**channel_dir, "manifests")) {
        found.push_back({game, channel});
      }
    }
  }
  return found;
}

}  // namespace launcher_core::api
