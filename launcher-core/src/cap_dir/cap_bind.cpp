#include "cap_dir/cap_bind.hpp"

#include <vector>

#include "cap_dir/cap_errors.hpp"

namespace launcher_core::cap_dir {
namespace {

// The names of an absolute path, with "." and empty names dropped and each
// ".." taking away the name before it (at the root it stays the root).
std::vector<std::string> lexical_names(std::string_view absolute) {
  std::vector<std::string> names;
  while (!absolute.empty()) {
    const auto slash = absolute.find('/');
    const std::string_view name = absolute.substr(0, slash);
    absolute = slash == std::string_view::npos ? std::string_view{} : absolute.substr(slash + 1);
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (!names.empty()) names.pop_back();
      continue;
    }
    names.emplace_back(name);
  }
  return names;
}

// Where a name lies on the path being bound.
enum class Step : std::uint8_t { on_the_way, last };

// Opens one name: writable, or for a name on the way that may not be read,
// search only; created when missing and asked to.
IoResult<CapDir> bind_step(const CapDir& current, const std::string& name, Step step, CreateMissing create) {
  auto next = cap_open_dir_nofollow(current, name, DirAccess::writable);
  if (!next && step == Step::on_the_way && next.error().kind() == platform::IoKind::permission_denied) {
    next = cap_open_dir_nofollow(current, name, DirAccess::read_only);
  }
  if (next || !next.error().not_found() || create == CreateMissing::no) return next;
  if (auto made = current.handle().make_dir(name, platform::kPrivateDirMode); !made) {
    return std::unexpected(made.error());
  }
  return cap_open_dir_nofollow(current, name, DirAccess::writable);
}

}  // namespace

// The root of the file system, opened by its path: the anchor of every bind.
IoResult<CapDir> bind_anchor(platform::FileSystem& fs) {
  auto root = fs.open_directory("/");
  if (!root) return std::unexpected(root.error());
  return CapDir(fs, "/", std::move(*root));
}

IoResult<std::string> cap_absolute_path(std::string_view path) {
  if (path.empty()) return std::unexpected(cannot_make_empty_path_absolute());
  std::string absolute(path);
  if (!path.starts_with('/')) {
    auto cwd = platform::current_directory();
    if (!cwd) return std::unexpected(cwd.error());
    absolute = *cwd + "/" + absolute;
  }
  std::string joined;
  for (const auto& name : lexical_names(absolute)) joined += "/" + name;
  return joined.empty() ? std::string("/") : joined;
}

IoResult<CapDir> cap_bind_path(platform::FileSystem& fs, std::string_view path, CreateMissing create) {
  auto absolute = cap_absolute_path(path);
  if (!absolute) return std::unexpected(absolute.error());
  const std::vector<std::string> names = lexical_names(*absolute);
  // Each child's path is its parent's joined with its name, so the last
  // one's is the absolute form built from these names.
  auto current = bind_anchor(fs);
  if (!current) return current;
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto next = bind_step(*current, names[i], i + 1 == names.size() ? Step::last : Step::on_the_way, create);
    if (!next) return next;
    current = std::move(next);
  }
  return current;
}

IoResult<void> cap_check_binding(const CapDir& held) {
  auto again = cap_bind_path(held.file_system(), held.path(), CreateMissing::no);
  if (!again) return std::unexpected(held_directory_no_longer_names(held.path()));
  auto held_info = held.handle().stat_self();
  if (!held_info) return std::unexpected(held_info.error());
  auto again_info = again->handle().stat_self();
  if (!again_info) return std::unexpected(held_directory_no_longer_names(held.path()));
  if (held_info->device != again_info->device || held_info->inode != again_info->inode) {
    return std::unexpected(held_directory_no_longer_names(held.path()));
  }
  return {};
}

IoResult<void> create_dir_all_walk(platform::FileSystem& fs, const std::string& path) {
  auto created = fs.create_directories(path, platform::kPrivateDirMode);
  if (!created) return std::unexpected(created.error());
  return {};
}

}  // namespace launcher_core::cap_dir
