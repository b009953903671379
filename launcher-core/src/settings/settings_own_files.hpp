#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_system.hpp"

// How the store reads its files and finds where `settings.json` really
// lives. Internal to the settings module.
//
// Every file the store reads (primary, backup, the evidence source, the
// legacy file) must be the user's own: a regular file of at most 4 MiB that
// this user owns and that neither group nor others may write. A file
// someone else could have written could smuggle settings in, launch
// arguments above all.
//
// `settings.json` alone may be a symbolic link, as a dotfile manager leaves
// it: it is read through the link, and the target must pass the same
// ownership check (a target someone else may write is refused like any
// other such file). A save never writes through it: the new file is renamed
// over `settings.json` itself, which replaces the link and leaves its
// target untouched.
namespace launcher_core::settings {

enum class SettingsLinks : std::uint8_t {
  refuse,  // a link is refused (`is_link()`), its target never read
  follow,  // a link is followed to the file the user keeps elsewhere
};

// At most this many links in a row are followed; more is refused as a loop.
inline constexpr int kMaxSettingsLinks = 8;

// Where a file is: the directory that holds it and its name there. For a
// file reached through links, `held` keeps the target's directory open.
struct SettingsPlace {
  platform::Directory* dir = nullptr;
  std::string name;
  std::unique_ptr<platform::Directory> held;

  [[nodiscard]] std::string path() const { return dir->child_path(name); }
};

// `name` in `root`, or with `SettingsLinks::follow` and `name` a symbolic
// link, the entry its links lead to (which need not exist yet).
[[nodiscard]] platform::IoResult<SettingsPlace> locate_settings_file(platform::Directory& root, std::string_view name,
                                                                     SettingsLinks links);

// Reads `name` (following links as `links` says) as one of the user's own
// files; the error of a refused file names it, for a link target by the
// target's path.
[[nodiscard]] platform::IoResult<platform::FileContent> read_own_settings_file(platform::Directory& root,
                                                                               std::string_view name,
                                                                               SettingsLinks links);

}  // namespace launcher_core::settings
