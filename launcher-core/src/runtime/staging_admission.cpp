// The staging admission (`strip_runtime_top_dir`) and the staged inventory
// (`hash_staged_runtime`).
#include <fmt/format.h>

#include <algorithm>

#include "cap_dir/cap_move.hpp"
#include "cap_dir/cap_remove.hpp"
#include "cap_dir/cap_walk.hpp"
#include "runtime/archive_unpack.hpp"
#include "stored_files/file_digest.hpp"

namespace launcher_core::runtime {
namespace {

using protocol::io_failure;

// Moves every child of `top` up one level under the same name, then removes `top`, which is empty
// by then. Example: staging holding only "jdk" with "bin" and "lib" ends up holding "bin" and
// "lib". A failure partway leaves the children already moved where they now are.
std::expected<void, protocol::CoreError> lift_top_dir(const cap_dir::CapDir& staging, const std::string& top) {
  auto dir = cap_dir::cap_open_dir_nofollow(staging, top, cap_dir::DirAccess::writable);
  if (!dir) return io_failure(fmt::format("top dir open failed: {}", dir.error().message()));
  auto children = cap_dir::cap_list_names(*dir);
  if (!children) return io_failure(fmt::format("top dir list failed: {}", children.error().message()));
  for (const std::string& child : *children) {
    if (auto moved = cap_dir::cap_rename_rel(staging, top + "/" + child, child); !moved) {
      return io_failure(fmt::format("top dir strip failed: {}", moved.error().message()));
    }
  }
  // Only an empty directory is removed, so this fails if any child stayed behind.
  if (auto removed = cap_dir::cap_remove_empty_child_dir(staging, top); !removed) {
    return io_failure(fmt::format("top dir removal failed: {}", removed.error().message()));
  }
  return {};
}

}  // namespace

// The top directory is lifted only when, once the archive is gone, staging holds exactly one entry
// and that entry is a directory. In every other case the layout stays as it is. An archive that is
// already absent is not a failure.
std::expected<void, protocol::CoreError> strip_runtime_top_dir(const cap_dir::CapDir& staging) {
  // The archive goes before anything moves: a member of the top directory
  // named like it would otherwise replace it, and then be removed in its
  // place.
  if (auto removed = cap_dir::cap_remove_file_rel(staging, kStagedArchiveName);
      !removed && !removed.error().not_found()) {
    return io_failure(fmt::format("staged archive removal failed: {}", removed.error().message()));
  }
  auto names = cap_dir::cap_list_names(staging);
  if (!names) return io_failure(fmt::format("staging list failed: {}", names.error().message()));
  // This keeps the archive name from counting as the single entry, should the listing still show
  // it.
  std::erase(*names, std::string(kStagedArchiveName));
  // With no entry or with several entries there is no single top directory to strip.
  if (names->size() != 1) return {};
  auto kind = cap_dir::cap_entry_kind(staging, names->front());
  if (!kind) return io_failure(fmt::format("staging entry admission failed: {}", kind.error().message()));
  // A lone file or any other non-directory entry stays where it is.
  if (*kind != cap_dir::EntryKind::Dir) return {};
  return lift_top_dir(staging, names->front());
}

// Every entry of the staged tree must be a regular file. Any other entry fails the whole inventory
// as a verification mismatch carrying `operation_id`. Each file's digest and size come from
// hashing it in staging, and the result is sorted by name.
std::expected<std::vector<RuntimeFile>, protocol::CoreError> hash_staged_runtime(const cap_dir::CapDir& staging,
                                                                                 std::string_view operation_id) {
  auto tree = cap_dir::cap_walk_tree(staging);
  if (!tree) return io_failure(fmt::format("staged tree scan failed: {}", tree.error().message()));
  if (!tree->others.empty()) {
    std::string found = "non-regular entries: ";
    // Example: others "a" and "b" give "non-regular entries: a, b".
    for (std::size_t i = 0; i < tree->others.size(); ++i) found += (i == 0 ? "" : ", ") + tree->others[i];
    return std::unexpected(protocol::CoreError(protocol::CoreError::VerificationMismatch{
        std::string(operation_id), "runtime-archive", "regular runtime files", std::move(found)}));
  }
  std::vector<RuntimeFile> files;
  files.reserve(tree->files.size());
  for (const std::string& relative : tree->files) {
    auto digest = stored_files::verify_file_digest(staging, relative);
    if (!digest) return io_failure(fmt::format("staged member hash failed: {}", digest.error().display()));
    files.push_back(RuntimeFile{relative, std::move(digest->digest), digest->size});
  }
  // Sorting makes the result independent of the order in which the walk found the files.
  std::sort(files.begin(), files.end(), [](const RuntimeFile& a, const RuntimeFile& b) { return a.name < b.name; });
  return files;
}

}  // namespace launcher_core::runtime
