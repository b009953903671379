/*
 * Follows a chain of links from a duplicate of the starting directory, statting each name and
 * asking the directory that holds it to resolve it, so a hop may move to another directory;
 * stat_following_links then stats whatever the chain ends on.
 */
#include "platform/link_follow.hpp"

#include <utility>

namespace platform {

IoResult<LinkTarget> follow_links(Directory& dir, std::string name) {
  auto current = dir.duplicate();
  if (!current) return std::unexpected(std::move(current.error()));
  LinkTarget target{std::move(*current), std::move(name)};
  // Seventeen looks: a chain of sixteen links reaches its target on the last look, while a
  // seventeenth link uses up the loop.
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    auto info = target.dir->stat(target.name);
    if (!info) return std::unexpected(std::move(info.error()));
    if (info->kind != EntryKind::symlink) return target;
    auto next = target.dir->resolve_link(target.name);
    if (!next) return std::unexpected(std::move(next.error()));
    target = std::move(*next);
  }
  return std::unexpected(io_message(IoKind::other, "too many levels of symbolic links"));
}

IoResult<EntryInfo> stat_following_links(Directory& dir, std::string name) {
  auto target = follow_links(dir, std::move(name));
  if (!target) return std::unexpected(std::move(target.error()));
  return target->dir->stat(target->name);
}

}  // namespace platform
