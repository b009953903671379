#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "cap_dir/cap_dir.hpp"
#include "platform/clock.hpp"
#include "platform/file_system.hpp"

// The install file system: the one table of operations through which the
// install store and the runtime cache do their file work, so tests can
// replace any one step. `real_install_fs` is the production table; a test
// builds it over a fault-injecting layer (platform/testing/) to break the
// real steps, or copies it and replaces a slot.
//
// Plain paths come from the program itself (record paths beneath the data
// root); the last name of a plain path is never followed as a link. A
// `CapDir` argument and a relative path beneath it follow the capability
// rules (cap_dir/). Every slot returns the layer's I/O error on failure.
namespace launcher_core::stored_files {

using platform::IoResult;

struct InstallFs {
  // The layer beneath: the steps that go to the platform directly rather
  // than through a slot (a record write's directory creation and the
  // removal of its failed temporary file) use it.
  platform::FileSystem* file_system = nullptr;
  // The clock the temporary names of a record or document write read.
  const platform::Clock* clock = nullptr;

  // The implementation's name for debugging ("RealInstallFs").
  std::function<std::string()> debug_name;
  // Creates the file at `path` exclusively (anything there, a link
  // included, fails), writes all bytes and closes it; no flush.
  std::function<IoResult<void>(const std::string& path, std::string_view bytes)> install_fs_write_new;
  // Flushes the existing regular file at `path` to stable storage.
  std::function<IoResult<void>(const std::string& path)> install_fs_sync_file;
  // Renames `from` to `to`, replacing what is at `to` atomically.
  std::function<IoResult<void>(const std::string& from, const std::string& to)> install_fs_rename;
  // Makes the directory entry of the record at `path` durable (syncs the
  // directory holding it).
  std::function<IoResult<void>(const std::string& path)> install_fs_sync_dir;
  // Flushes the regular single-link file at `relative` beneath `dir`.
  std::function<IoResult<void>(const cap_dir::CapDir& dir, std::string_view relative)> install_fs_sync_under;
  // Moves a regular file between held directories without replacing an
  // existing destination (cap_move_file).
  std::function<IoResult<void>(const cap_dir::CapDir& source_dir, std::string_view source,
                               const cap_dir::CapDir& destination_dir, std::string_view destination)>
      install_fs_move_within;
  // The same move for a file already flushed through the handle that wrote
  // it (cap_move_file without the flush after the move). A table without
  // it moves such files with `install_fs_move_within`
  // (`move_flushed_within`).
  std::function<IoResult<void>(const cap_dir::CapDir& source_dir, std::string_view source,
                               const cap_dir::CapDir& destination_dir, std::string_view destination)>
      install_fs_move_flushed_within;
  // The child `name` of `dir` removed if present, created empty and opened
  // (cap_open_operation_dir).
  std::function<IoResult<cap_dir::CapDir>(const cap_dir::CapDir& dir, std::string_view name)> install_fs_fresh_dir;
  // The whole regular single-link file at `relative` beneath `dir`, at most
  // `limit` bytes (more fails with `too_large()`). Each record names its
  // bound beside its own description, above the largest such record the
  // program writes, so a legal record is never refused.
  std::function<IoResult<std::string>(const cap_dir::CapDir& dir, std::string_view relative, std::size_t limit)>
      install_fs_read_under;
  // Replaces the document at `relative` beneath `dir` atomically and
  // durably (document_write.hpp).
  std::function<IoResult<void>(const cap_dir::CapDir& dir, std::string_view relative, std::string_view bytes)>
      install_fs_write_under;
  // The whole regular file at `path`, at most 4 MiB.
  std::function<IoResult<std::string>(const std::string& path)> install_fs_read_file;
};

// The production table over `fs` and `clock`, which must outlive it. Holds
// no state of its own; may be used from any thread at once.
[[nodiscard]] std::shared_ptr<const InstallFs> real_install_fs(platform::FileSystem& fs, const platform::Clock& clock);

// `install_fs_move_flushed_within` where the table has it, else
// `install_fs_move_within`.
[[nodiscard]] inline IoResult<void> move_flushed_within(const InstallFs& fs, const cap_dir::CapDir& source_dir,
                                                        std::string_view source, const cap_dir::CapDir& destination_dir,
                                                        std::string_view destination) {
  if (fs.install_fs_move_flushed_within) {
    return fs.install_fs_move_flushed_within(source_dir, source, destination_dir, destination);
  }
  return fs.install_fs_move_within(source_dir, source, destination_dir, destination);
}

}  // namespace launcher_core::stored_files
