/*
 * Walks a generation tree breadth-first from a queue of paths relative to the root. Each queued
 * directory is reopened from the root, component by component. It is first handed to the optional
 * enter callback and then listed. Subdirectories go to the back of the queue, and every other
 * entry goes to visit. Open, list and stat failures are worded with the caller's templates, and
 * the first failure from any step or callback stops the walk.
 */
#include "launcher_generations/internal/launcher_generation_walk.hpp"

#include <fmt/format.h>

#include <deque>
#include <memory>
#include <utility>

namespace launcher_core::launcher_generations::internal {
namespace {

// The directory at `relative` beneath `root`, opened name by name without
// following a link. Queued directories are opened again when their turn
// comes rather than held open, so a wide tree never holds more handles
// than it is deep.
platform::IoResult<std::unique_ptr<platform::Directory>> descend(platform::Directory& root, std::string_view relative) {
  // Starts from a duplicate so the caller's root handle is never moved or replaced; an empty
  // relative path returns just that duplicate, standing for the root itself.
  auto dir = root.duplicate();
  if (!dir) return dir;
  while (!relative.empty()) {
    const std::size_t slash = relative.find('/');
    auto next = (*dir)->open_dir(relative.substr(0, slash));
    if (!next) return next;
    dir = std::move(next);
    // With no slash left, the last component was just opened and relative becomes empty; e.g.
    // "a/b" opens "a", then "b", then stops.
    relative = slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
  }
  return dir;
}

}  // namespace

std::expected<void, protocol::CoreError> walk_launcher_generation_tree(platform::Directory& root,
                                                                       const WalkTexts& texts, const WalkVisit& visit,
                                                                       const WalkEnter& enter) {
  auto unreadable = [&](const std::string& where, const platform::IoError& error) {
    return protocol::io_failure(fmt::format(fmt::runtime(texts.unreadable), where, error.reason()));
  };
  // The empty string stands for the root, which is why the root's own path names it in errors and
  // its children are joined without a leading slash.
  std::deque<std::string> pending{""};
  while (!pending.empty()) {
    const std::string current = std::move(pending.front());
    pending.pop_front();
    auto opened = descend(root, current);
    if (!opened) return unreadable(current.empty() ? root.path() : root.child_path(current), opened.error());
    platform::Directory& dir = **opened;
    if (enter) {
      if (auto entered = enter(dir); !entered) return entered;
    }
    auto names = dir.list();
    if (!names) return unreadable(dir.path(), names.error());
    for (const std::string& name : *names) {
      // E.g. current "a" and name "b" give "a/b"; at the root the name stands alone.
      std::string relative = current.empty() ? name : current + "/" + name;
      auto info = dir.stat(name);
      if (!info) {
        return protocol::io_failure(fmt::format(fmt::runtime(texts.entry), dir.path(), info.error().message()));
      }
      // The kind comes from a stat that does not follow links, so a link to a directory is visited
      // rather than queued.
      if (info->kind == platform::EntryKind::directory) {
        pending.push_back(std::move(relative));
        continue;
      }
      if (auto visited = visit(WalkEntry{dir, name, relative, *info}); !visited) return visited;
    }
  }
  return {};
}

}  // namespace launcher_core::launcher_generations::internal
