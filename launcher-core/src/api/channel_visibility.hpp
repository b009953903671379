#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "api/command_context.hpp"
#include "api/folder_reads.hpp"
#include "checker/update_targets.hpp"

// Which games and channels the owner shows: the beta channel only to those
// who asked for it, and the channels found installed on this machine.
namespace launcher_core::api {

// A channel other than "beta" is always visible. "beta" is visible in dev
// mode, when `<data root>/beta-access` is a regular file (a directory or a
// link of that name does not count; its content is never read), or when
// `<installs>/<game>/beta/versions` lists at least one entry (installs: the
// context's installs directory, else `<data root>/installs`). A game that
// is not a safe id never reaches a path: its beta is not visible. Nothing
// here fails: whatever cannot be read counts as not visible.
[[nodiscard]] bool channel_is_visible(const CommandContext& context, std::string_view game, std::string_view channel);
// The same, telling `reads` what it reads.
[[nodiscard]] bool channel_is_visible(const CommandContext& context, std::string_view game, std::string_view channel,
                                      FolderReads& reads);

// The installs directory the owner's commands scan: the context's, else
// `<data root>/installs`; none with neither.
[[nodiscard]] std::optional<std::string> installs_dir_of(const CommandContext& context);

// The (game, channel) pairs installed under `installs_dir`, in listing
// order: every game directory whose name is a safe id other than
// "launcher-generations", and in it every channel directory whose name is
// a safe id and whose `versions` (else `manifests`) directory lists at
// least one entry. Directories are opened without following links; what
// cannot be listed is skipped. `reads` is told what is read.
[[nodiscard]] std::vector<checker::GameChannel> installed_game_channels(platform::FileSystem& files,
                                                                        const std::string& installs_dir,
                                                                        FolderReads& reads);

}  // namespace launcher_core::api
