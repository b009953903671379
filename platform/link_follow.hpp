#pragma once
#include <string>

#include "platform/file_system.hpp"

namespace platform {

// Links in a row that `follow_links` takes before it calls the chain a loop.
inline constexpr int kMaxLinkHops = 16;

// The entry `name` of `dir` with every link followed: the directory that
// holds what the chain finally names, and its name there, for the places
// where a link is allowed to stand for its target (a layout a release build
// or an installer made). Each hop goes through `Directory::resolve_link`, so
// a wrapped layer sees it. What the last name is (missing, a directory, a
// file) is left to the caller; a failure to look at a hop is the result, and
// a chain longer than `kMaxLinkHops` is "too many levels of symbolic links".
[[nodiscard]] IoResult<LinkTarget> follow_links(Directory& dir, std::string name);

// What `name` of `dir` finally is, links followed (stat rather than lstat).
[[nodiscard]] IoResult<EntryInfo> stat_following_links(Directory& dir, std::string name);

}  // namespace platform
