/*
 * Builds the production InstallFs table. Each plain-path slot opens the directory holding the path
 * by its path, then acts on the last name through that handle; each capability slot forwards to
 * cap_dir. The lambdas capture the file system and clock by reference, so both must outlive the
 * table, and they hold no other state.
 */
#include <utility>

#include "cap_dir/cap_move.hpp"
#include "cap_dir/cap_open.hpp"
#include "stored_files/document_write.hpp"
#include "stored_files/install_fs.hpp"
#include "stored_files/plain_path.hpp"

// The production install file system: plain-path slots over the platform's
// file layer (the directory holding a path opened by its path, the last
// name never followed), capability slots over cap_dir/.
namespace launcher_core::stored_files {
namespace {

using platform::FileSystem;

// Opens the directory holding `path` and runs `step` on it with the last
// name.
template <class Step>
auto at_parent(FileSystem& fs, const std::string& path, Step&& step)
    -> decltype(step(std::declval<platform::Directory&>(), std::string{})) {
  // A bare name such as "rec.json" has parent "", which is opened as "."; a failure to open the
  // directory returns before step runs.
  const PlainPath parts = split_plain_path(path);
  auto dir = fs.open_directory(directory_to_open(parts.parent));
  if (!dir) return std::unexpected(dir.error());
  return step(**dir, parts.name);
}

IoResult<void> write_new(FileSystem& fs, const std::string& path, std::string_view bytes) {
  return at_parent(fs, path, [&](platform::Directory& dir, const std::string& name) -> IoResult<void> {
    // The file is not flushed here; callers flush it with install_fs_sync_file, as
    // write_record_atomic does next.
    auto file = dir.create_file(name, platform::kPrivateFileMode);
    if (!file) return std::unexpected(file.error());
    if (auto written = platform::write_all(**file, bytes); !written) return written;
    return (*file)->close();
  });
}

IoResult<void> sync_file(FileSystem& fs, const std::string& path) {
  return at_parent(fs, path, [&](platform::Directory& dir, const std::string& name) -> IoResult<void> {
    // The file is opened for write only to get a handle to sync; nothing is written through it.
    auto file = dir.open_file(name, platform::FileAccess::write);
    if (!file) return std::unexpected(file.error());
    return (*file)->sync();
  });
}

IoResult<void> rename_path(FileSystem& fs, const std::string& from, const std::string& to) {
  const PlainPath target = split_plain_path(to);
  return at_parent(fs, from, [&](platform::Directory& dir, const std::string& name) -> IoResult<void> {
    // When both paths have the same parent text, one directory handle renames in place, so
    // "d/a.tmp" to "d/a" takes this branch. Otherwise the target's directory is opened separately
    // and move_to overwrites, which keeps the replacing behaviour of a rename.
    if (split_plain_path(from).parent == target.parent) return dir.rename(name, target.name);
    auto dest = fs.open_directory(directory_to_open(target.parent));
    if (!dest) return std::unexpected(dest.error());
    return dir.move_to(name, **dest, target.name, platform::Overwrite::yes);
  });
}

IoResult<void> sync_dir(FileSystem& fs, const std::string& record) {
  // The record's own name is ignored; only the directory holding it is synced.
  return at_parent(fs, record, [](platform::Directory& dir, const std::string&) { return dir.sync(); });
}

IoResult<std::string> read_file(FileSystem& fs, const std::string& path) {
  return at_parent(fs, path, [](platform::Directory& dir, const std::string& name) -> IoResult<std::string> {
    auto content = dir.read_file(name);
    if (!content) return std::unexpected(content.error());
    return std::move(content->bytes);
  });
}

IoResult<void> sync_under(const cap_dir::CapDir& dir, std::string_view relative) {
  // The file is opened for write, as in sync_file, only to obtain a handle to flush.
  auto file = cap_dir::cap_open_regular_file(dir, relative, platform::FileAccess::write);
  if (!file) return std::unexpected(file.error());
  return (*file)->sync();
}

IoResult<std::string> read_under(const cap_dir::CapDir& dir, std::string_view relative, std::size_t limit) {
  auto file = cap_dir::cap_open_regular_file(dir, relative, platform::FileAccess::read);
  if (!file) return std::unexpected(file.error());
  // read_all applies limit, so a larger file fails instead of being cut short.
  return platform::read_all(**file, limit);
}

}  // namespace

std::shared_ptr<const InstallFs> real_install_fs(FileSystem& fs, const platform::Clock& clock) {
  auto table = std::make_shared<InstallFs>();
  table->file_system = &fs;
  table->clock = &clock;
  table->debug_name = [] { return std::string("RealInstallFs"); };
  table->install_fs_write_new = [&fs](const std::string& path, std::string_view bytes) {
    return write_new(fs, path, bytes);
  };
  table->install_fs_sync_file = [&fs](const std::string& path) { return sync_file(fs, path); };
  table->install_fs_rename = [&fs](const std::string& from, const std::string& to) {
    return rename_path(fs, from, to);
  };
  table->install_fs_sync_dir = [&fs](const std::string& record) { return sync_dir(fs, record); };
  // These plain functions are stored directly because they need neither fs nor clock.
  table->install_fs_sync_under = sync_under;
  table->install_fs_move_within = [](const cap_dir::CapDir& from_dir, std::string_view from,
                                     const cap_dir::CapDir& to_dir, std::string_view to) {
    // Overwrite::no means placement never replaces an existing file; the default after-move step
    // runs here, which is the one the flushed variant skips.
    return cap_dir::cap_move_file(from_dir, from, to_dir, to, platform::Overwrite::no);
  };
  table->install_fs_move_flushed_within = [](const cap_dir::CapDir& from_dir, std::string_view from,
                                             const cap_dir::CapDir& to_dir, std::string_view to) {
    // AfterMove::nothing skips the post-move step, for files already flushed through the handle
    // that wrote them.
    return cap_dir::cap_move_file(from_dir, from, to_dir, to, platform::Overwrite::no, cap_dir::AfterMove::nothing);
  };
  table->install_fs_fresh_dir = cap_dir::cap_open_operation_dir;
  table->install_fs_read_under = read_under;
  // Only the clock is captured; the directory comes from the caller, so fs is not needed.
  table->install_fs_write_under = [&clock](const cap_dir::CapDir& dir, std::string_view relative,
                                           std::string_view bytes) {
    return write_document_under(clock, dir, relative, bytes);
  };
  table->install_fs_read_file = [&fs](const std::string& path) { return read_file(fs, path); };
  return table;
}

}  // namespace launcher_core::stored_files
