#pragma once
#include <functional>
#include <string_view>

#include "platform/file_system.hpp"

// Whole trees beneath a directory handle: a walk and a removal, both built
// on the `Directory` operations alone, so neither follows a link, and a
// wrapped layer (testing/fault_file_system.hpp) sees every step.
//
// Both use an explicit stack rather than recursion, so the depth of a tree
// is bounded by memory only; they hold one open directory handle per
// directory waiting on the stack.
namespace platform {

// One entry met by `walk_tree`.
struct TreeEntry {
  Directory& dir;             // the directory that holds it
  std::string_view name;      // its name there
  std::string_view relative;  // its path from the walk's root, '/'-separated
  const EntryInfo& info;      // what it is, without following a link
};

// Asked for every entry; an error ends the walk with that error.
using TreeVisitor = std::function<IoResult<void>(const TreeEntry&)>;
// Told of every directory as its turn comes, the root first ("" as its
// relative path), before its entries; an error ends the walk.
using TreeDirectoryVisitor = std::function<IoResult<void>(Directory&, std::string_view relative)>;

// Visits every entry beneath `root`. Each directory met is opened at once
// (without following a link) and queued; the order is depth-first, the last
// directory met taken first, and the entries of one directory in listing
// order (byte-wise). Directories are visited as entries too. Any failure of
// the layer ends the walk with that failure.
[[nodiscard]] IoResult<void> walk_tree(Directory& root, const TreeVisitor& visit,
                                       const TreeDirectoryVisitor& enter = {});

// Removes `name` in `dir`, whatever it is: a file, link or special entry is
// unlinked (a link's target is never touched), a directory is removed with
// everything beneath it, links inside removed as links. `name` itself
// missing is an error (`not_found()`); entries beneath it that vanish
// meanwhile are not.
[[nodiscard]] IoResult<void> remove_tree(Directory& dir, std::string_view name);

}  // namespace platform
