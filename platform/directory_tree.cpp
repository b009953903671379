#include "platform/directory_tree.hpp"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace platform {
namespace {

std::string joined(std::string_view prefix, std::string_view name) {
  if (prefix.empty()) return std::string(name);
  std::string path;
  path.reserve(prefix.size() + 1 + name.size());
  path.append(prefix).append("/").append(name);
  return path;
}

// A directory being emptied by `remove_tree`: its handle, its name in the
// directory below it on the stack, and the entries not yet removed.
struct Emptying {
  std::unique_ptr<Directory> dir;
  std::string name;
  std::vector<std::string> names;
  std::size_t next = 0;
};

// Opens and lists a directory to empty; not found when it vanished.
IoResult<Emptying> start_emptying(Directory& parent, std::string_view name) {
  auto dir = parent.open_dir(name);
  if (!dir) return std::unexpected(dir.error());
  auto names = (*dir)->list();
  if (!names) return std::unexpected(names.error());
  return Emptying{std::move(*dir), std::string(name), std::move(*names)};
}

// Tolerates an entry that someone else removed first.
IoResult<void> gone_is_fine(IoResult<void> result) {
  if (!result && result.error().not_found()) return {};
  return result;
}

}  // namespace

IoResult<void> walk_tree(Directory& root, const TreeVisitor& visit, const TreeDirectoryVisitor& enter) {
  struct Queued {
    std::unique_ptr<Directory> dir;
    std::string relative;
  };
  std::vector<Queued> stack;
  auto walk_one = [&](Directory& dir, const std::string& prefix) -> IoResult<void> {
    if (enter) {
      if (auto entered = enter(dir, prefix); !entered) return entered;
    }
    auto names = dir.list();
    if (!names) return std::unexpected(names.error());
    for (const auto& name : *names) {
      auto info = dir.stat(name);
      if (!info) return std::unexpected(info.error());
      const std::string relative = joined(prefix, name);
      if (auto visited = visit(TreeEntry{dir, name, relative, *info}); !visited) return visited;
      if (info->kind != EntryKind::directory) continue;
      auto sub = dir.open_dir(name);
      if (!sub) return std::unexpected(sub.error());
      stack.push_back({std::move(*sub), relative});
    }
    return {};
  };
  if (auto walked = walk_one(root, ""); !walked) return walked;
  while (!stack.empty()) {
    Queued next = std::move(stack.back());
    stack.pop_back();
    if (auto walked = walk_one(*next.dir, next.relative); !walked) return walked;
  }
  return {};
}

IoResult<void> remove_tree(Directory& dir, std::string_view name) {
  auto info = dir.stat(name);
  if (!info) return std::unexpected(info.error());
  if (info->kind != EntryKind::directory) return dir.unlink(name);

  // Depth-first: a directory is removed once the entries it held are.
  std::vector<Emptying> stack;
  auto top = start_emptying(dir, name);
  if (!top) return std::unexpected(top.error());
  stack.push_back(std::move(*top));
  while (!stack.empty()) {
    Emptying& current = stack.back();
    if (current.next == current.names.size()) {
      const std::string done = std::move(current.name);
      stack.pop_back();
      Directory& parent = stack.empty() ? dir : *stack.back().dir;
      auto removed = parent.remove_dir(done);
      if (stack.empty()) return removed;
      if (auto ok = gone_is_fine(std::move(removed)); !ok) return ok;
      continue;
    }
    const std::string& child = current.names[current.next++];
    auto child_info = current.dir->stat(child);
    if (!child_info) {
      if (child_info.error().not_found()) continue;
      return std::unexpected(child_info.error());
    }
    if (child_info->kind != EntryKind::directory) {
      if (auto ok = gone_is_fine(current.dir->unlink(child)); !ok) return ok;
      continue;
    }
    auto sub = start_emptying(*current.dir, child);
    if (!sub) {
      if (sub.error().not_found()) continue;
      return std::unexpected(sub.error());
    }
    stack.push_back(std::move(*sub));  // `current` is not used past this point
  }
  return {};
}

}  // namespace platform
