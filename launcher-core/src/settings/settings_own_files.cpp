/*
 * Finds where a settings file really lives and reads it as the user's own. locate_settings_file
 * walks a chain of symbolic links one directory hop at a time. read_own_settings_file tries a
 * plain read first and does that walk only when the read reports a link and links are followed,
 * then checks ownership on whatever was read.
 */
#include "settings/settings_own_files.hpp"

#include "platform/owner_only.hpp"

namespace launcher_core::settings {

platform::IoResult<SettingsPlace> locate_settings_file(platform::Directory& root, std::string_view name,
                                                       SettingsLinks links) {
  SettingsPlace place{&root, std::string(name), nullptr};
  if (links == SettingsLinks::refuse) return place;
  // followed counts the links resolved so far; with kMaxSettingsLinks at 8, eight links in a row
  // are resolved and a ninth is refused.
  for (int followed = 0;; ++followed) {
    auto info = place.dir->stat(place.name);
    if (!info) {
      // Missing: the place is where a save will create it.
      if (info.error().not_found()) return place;
      return std::unexpected(info.error());
    }
    if (info->kind != platform::EntryKind::symlink) return place;
    if (followed == kMaxSettingsLinks) {
      return std::unexpected(platform::io_link_refused("open", place.path(), "too many symbolic links in a row"));
    }
    auto target = place.dir->resolve_link(place.name);
    if (!target) return std::unexpected(target.error());
    // Replacing held closes the previous hop's directory, and the next line moves dir onto the new
    // one.
    place.held = std::move(target->dir);
    place.dir = place.held.get();
    place.name = std::move(target->name);
  }
}

platform::IoResult<platform::FileContent> read_own_settings_file(platform::Directory& root, std::string_view name,
                                                                 SettingsLinks links) {
  auto content = root.read_file(name);
  // path starts as the entry in root, so an error names that entry unless a link was followed.
  std::string path = root.child_path(name);
  // The common case costs one read; a link is looked into only when found.
  if (!content && content.error().is_link() && links == SettingsLinks::follow) {
    auto place = locate_settings_file(root, name, links);
    if (!place) return std::unexpected(place.error());
    path = place->path();
    content = place->dir->read_file(place->name);
  }
  if (!content) return content;
  // Ownership is judged on the info of the file actually read, so a link target is checked itself.
  if (auto own = platform::require_own(content->info, "read", path); !own) return std::unexpected(own.error());
  return content;
}

}  // namespace launcher_core::settings
