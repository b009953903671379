#include "cap_dir/cap_dir.hpp"

#include "cap_dir/cap_errors.hpp"

namespace launcher_core::cap_dir {

std::string_view entry_kind_display(EntryKind kind) {
  switch (kind) {
    case EntryKind::File:
      return "File";
    case EntryKind::Dir:
      return "Dir";
    case EntryKind::Link:
      return "Link";
    case EntryKind::Hardlink:
      return "Hardlink";
    case EntryKind::Special:
      return "Special";
  }
  return "Special";
}

std::string CapDir::child_path(std::string_view name) const {
  if (!path_.empty() && path_.back() == '/') return path_ + std::string(name);
  return path_ + "/" + std::string(name);
}

IoResult<CapDir> CapDir::duplicate() const {
  auto copy = dir_->duplicate();
  if (!copy) return std::unexpected(copy.error());
  return CapDir(*fs_, path_, std::move(*copy));
}

bool is_single_name(std::string_view name) {
  return !name.empty() && name.find_first_of("/\\") == std::string_view::npos;
}

IoResult<EntryKind> cap_entry_kind(const CapDir& dir, std::string_view name) {
  // The layer's metadata read does not follow a final link and counts the
  // links of a regular file, so no open is needed to tell them apart.
  auto info = dir.handle().stat(name);
  if (!info) return std::unexpected(info.error());
  switch (info->kind) {
    case platform::EntryKind::regular:
      return EntryKind::File;
    case platform::EntryKind::hard_link:
      return EntryKind::Hardlink;
    case platform::EntryKind::directory:
      return EntryKind::Dir;
    case platform::EntryKind::symlink:
      return EntryKind::Link;
    case platform::EntryKind::special:
      return EntryKind::Special;
  }
  return EntryKind::Special;
}

IoResult<CapDir> cap_open_dir_nofollow(const CapDir& parent, std::string_view name, DirAccess access) {
  platform::Directory& dir = parent.handle();
  auto child = access == DirAccess::writable ? dir.open_dir(name) : dir.open_dir_search_only(name);
  if (!child) {
    // The open itself refuses a link (it does not follow one) and any
    // other non-directory, so nothing else can have been opened.
    if (child.error().is_link() || child.error().not_a_directory()) {
      return std::unexpected(refusing_non_directory_component());
    }
    return std::unexpected(child.error());
  }
  return CapDir(parent.file_system(), parent.child_path(name), std::move(*child));
}

IoResult<OpenedFile> cap_open_stat(const CapDir& dir, std::string_view name, platform::FileAccess access) {
  auto file = dir.handle().open_file(name, access);
  if (!file) return std::unexpected(file.error());
  auto info = (*file)->stat();
  if (!info) return std::unexpected(info.error());
  return OpenedFile{std::move(*file), *info};
}

}  // namespace launcher_core::cap_dir
