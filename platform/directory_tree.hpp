#pragma once
#include <algorithm>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file_system.hpp"

// Whole trees beneath a directory handle: a walk, a sync and a removal, all
// built on the `Directory` operations alone, so none follows a link, and a
// wrapped layer (testing/fault_file_system.hpp) sees every step.
//
// Every walk of a tree in the program is `walk_tree`: the capability
// directories' listing, the launcher generations' inventory and seal, the
// tree sync below, the release signing's inventories and its look for
// nested executables, the launch's generation check and the snapshot's
// read-only marking and removal. Each caller words its failures itself,
// says which directories it does not enter, and whether what cannot be
// read ends the walk or is passed over. The one other traversal is
// `remove_tree`'s own: it must come back to a directory after emptying it,
// which a walk that visits each entry once does not.
//
// They use an explicit stack rather than recursion, so the depth of a tree
// is bounded by memory only. `remove_tree` holds one open directory handle
// per directory waiting on its stack; a walk holds at most
// `kWalkHeldDirectories` of them, so a wide tree cannot run the process out
// of handles.
namespace platform {

// One entry met by `walk_tree`.
struct TreeEntry {
  Directory& dir;             // the directory that holds it
  std::string_view name;      // its name there
  std::string_view relative;  // its path from the walk's root, '/'-separated
  const EntryInfo& info;      // what it is, without following a link
};

// The steps of a whole-tree operation whose failures a caller may word
// apart; `where` says what each concerned.
enum class TreeStep : std::uint8_t {
  open,       // a directory met beneath the root could not be opened; `where` is its path
  list,       // a directory could not be listed; `where` is its path
  look,       // an entry's metadata could not be read; `where` is the directory holding it
  refuse,     // `sync_tree` met an entry of a kind it refuses; `where` is its path
  file_open,  // `sync_tree` could not open a file to flush it; `where` is its path
  file_sync,  // a file's flush failed; `where` is its path
  dir_sync,   // a directory's sync failed; `where` is its path
};

// What a failure of the walk's own steps (open, list, look) does.
enum class WalkFailures : std::uint8_t {
  end,   // ends the walk with what `failed` makes of it
  skip,  // passes over what could not be read and goes on: an entry that
         // could not be looked at is not visited, a directory that could
         // not be opened or listed is not walked (a best-effort walk, whose
         // `failed` is never asked)
};

// A walk whose visitors answer in the caller's own error type. `visit` is
// asked for every entry and `enter` (when given) told of every directory as
// its turn comes, the root first ("" as its relative path), before its
// entries; the first error of either ends the walk with that error.
// `descend` (when given) is asked of every directory right after its visit:
// false leaves what it holds unwalked. `failed` words a failure of the
// walk's own steps: the step, what it concerned (`where`, as `TreeStep`
// says) and its path from the root ('/'-separated: the directory's for
// `open` and `list`, the entry's for `look`).
template <class Error>
struct TreeWalk {
  std::function<std::expected<void, Error>(const TreeEntry&)> visit;
  std::function<std::expected<void, Error>(Directory&, std::string_view relative)> enter;
  std::function<bool(const TreeEntry&)> descend;
  std::function<Error(TreeStep step, std::string_view where, std::string_view relative, const IoError& error)> failed;
  WalkFailures failures = WalkFailures::end;
};

// How many directories a walk holds open while they wait their turn.
inline constexpr std::size_t kWalkHeldDirectories = 64;

// Visits every entry beneath `root`. Each directory met is opened at once
// (without following a link) and queued; once `kWalkHeldDirectories` wait,
// those met later are queued by name and opened when their turn comes,
// name by name from `root`, none through a link. The order is depth-first,
// the last directory met taken first, and the entries of one directory in
// listing order (byte-wise). Directories are visited as entries too; one
// its caller does not enter (`descend`) is neither opened nor listed.
template <class Error>
[[nodiscard]] std::expected<void, Error> walk_tree(Directory& root, const TreeWalk<Error>& walk);

// Asked for every entry; an error ends the walk with that error.
using TreeVisitor = std::function<IoResult<void>(const TreeEntry&)>;
// Told of every directory as its turn comes, the root first ("" as its
// relative path), before its entries; an error ends the walk.
using TreeDirectoryVisitor = std::function<IoResult<void>(Directory&, std::string_view relative)>;

// The same walk in the layer's own errors: any failure of the layer ends it
// with that failure.
[[nodiscard]] IoResult<void> walk_tree(Directory& root, const TreeVisitor& visit,
                                       const TreeDirectoryVisitor& enter = {});

// Why `sync_tree` stopped: the step, what it concerned, and the layer's
// error (none for `TreeStep::refuse`, which gives the refused entry's path
// from the root as well).
struct TreeFailure {
  TreeStep step = TreeStep::open;
  std::string where;
  IoError error;
  std::string relative;
};

// Whether `sync_tree` flushes the files of the tree, or only its
// directories (the files having been flushed when they were written).
enum class SyncFiles : std::uint8_t { no, yes };
// What `sync_tree` refuses to sync past: anything but regular single-link
// files and directories, or links alone (a file with a second link is
// flushed as a file, and anything else refuses to be opened as one).
enum class SyncRefuses : std::uint8_t { all_but_regular, links };

// Makes the tree beneath `root` durable: walks it (refusing the entries
// `refuses` names, each at the point the walk meets it), flushes each file
// through a handle opened for reading when `files` says so (a read-only
// handle flushes as well, so a tree whose write bits were removed syncs
// too), and syncs every directory, so that the names in it last. One sync
// waits for a commit of the file system's journal and syncs that come
// together share one, so the directories are gathered as the walk meets
// them and synced a batch at a time, several at once, on threads of this
// call. Every sync has ended when it returns.
[[nodiscard]] std::expected<void, TreeFailure> sync_tree(Directory& root, SyncFiles files, SyncRefuses refuses);

// Removes `name` in `dir`, whatever it is: a file, link or special entry is
// unlinked (a link's target is never touched), a directory is removed with
// everything beneath it, links inside removed as links. `name` itself
// missing is an error (`not_found()`); entries beneath it that vanish
// meanwhile are not.
[[nodiscard]] IoResult<void> remove_tree(Directory& dir, std::string_view name);

// The walk itself, for every error type its callers use.
template <class Error>
std::expected<void, Error> walk_tree(Directory& root, const TreeWalk<Error>& walk) {
  struct Queued {
    std::unique_ptr<Directory> dir;  // none when queued by name alone
    std::string relative;
  };
  // A failure of the walk's own steps: none when the walk passes over it.
  const bool skipping = walk.failures == WalkFailures::skip;
  auto failure = [&](TreeStep step, std::string_view where, std::string_view relative,
                     const IoError& error) -> std::optional<Error> {
    if (skipping) return std::nullopt;
    return walk.failed(step, where, relative, error);
  };
  std::vector<Queued> stack;
  std::size_t held = 0;
  // A directory queued by name, opened from the root one name at a time;
  // none when the walk passes over it.
  auto reopen = [&](const std::string& relative) -> std::expected<std::unique_ptr<Directory>, std::optional<Error>> {
    std::unique_ptr<Directory> dir;
    Directory* at = &root;
    std::size_t done = 0;
    while (done < relative.size()) {
      const std::size_t slash = std::min(relative.find('/', done), relative.size());
      const std::string_view name = std::string_view(relative).substr(done, slash - done);
      auto next = at->open_dir(name);
      if (!next) {
        return std::unexpected(
            failure(TreeStep::open, at->child_path(name), std::string_view(relative).substr(0, slash), next.error()));
      }
      dir = std::move(*next);
      at = dir.get();
      done = slash + 1;
    }
    return dir;
  };
  auto walk_one = [&](Directory& dir, const std::string& prefix) -> std::expected<void, Error> {
    if (walk.enter) {
      if (auto entered = walk.enter(dir, prefix); !entered) return entered;
    }
    auto names = dir.list();
    if (!names) {
      if (auto failed = failure(TreeStep::list, dir.path(), prefix, names.error())) return std::unexpected(*failed);
      return {};
    }
    for (const auto& name : *names) {
      const std::string relative = prefix.empty() ? name : prefix + "/" + name;
      auto info = dir.stat(name);
      if (!info) {
        if (auto failed = failure(TreeStep::look, dir.path(), relative, info.error())) return std::unexpected(*failed);
        continue;
      }
      const TreeEntry entry{dir, name, relative, *info};
      if (auto visited = walk.visit(entry); !visited) return visited;
      if (info->kind != EntryKind::directory) continue;
      if (walk.descend && !walk.descend(entry)) continue;
      if (held == kWalkHeldDirectories) {
        stack.push_back({nullptr, relative});
        continue;
      }
      auto sub = dir.open_dir(name);
      if (!sub) {
        if (auto failed = failure(TreeStep::open, dir.child_path(name), relative, sub.error())) {
          return std::unexpected(*failed);
        }
        continue;
      }
      stack.push_back({std::move(*sub), relative});
      ++held;
    }
    return {};
  };
  if (auto walked = walk_one(root, ""); !walked) return walked;
  while (!stack.empty()) {
    Queued next = std::move(stack.back());
    stack.pop_back();
    if (next.dir) {
      --held;
    } else {
      auto opened = reopen(next.relative);
      if (!opened) {
        if (opened.error()) return std::unexpected(std::move(*opened.error()));
        continue;
      }
      next.dir = std::move(*opened);
    }
    if (auto walked = walk_one(*next.dir, next.relative); !walked) return walked;
  }
  return {};
}

}  // namespace platform
