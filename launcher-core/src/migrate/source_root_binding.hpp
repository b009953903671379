#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "cap_dir/cap_dir.hpp"
#include "protocol/core_error.hpp"

// A migration reads files that another program owns and may change at any
// moment. The binding opens the source root once, as a held directory that
// was reached without following a link in or below it, and every later
// read goes through that handle: nothing under a source is followed
// through a link, and nothing is opened for writing.
namespace launcher_core::migrate {

// Why a file of a source was opened.
enum class SourceAccessPurpose : std::uint8_t { export_file, artifact, launcher_options };

// What a migration opened under its source, in order. Shared by every copy
// of a binding; entries are only appended, each under the record's lock.
class OpenedFilesRecord {
 public:
  struct Entry {
    std::string path;
    SourceAccessPurpose purpose = SourceAccessPurpose::export_file;
    friend bool operator==(const Entry&, const Entry&) = default;
  };

  void append(std::string path, SourceAccessPurpose purpose);
  [[nodiscard]] std::vector<Entry> entries() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

// The bound source root. Copies share the held directory and the record;
// the directory closes with the last copy.
struct SourceRootBinding {
  std::shared_ptr<const cap_dir::CapDir> root;
  std::shared_ptr<OpenedFilesRecord> opened;
};

// Binds `path` (as the request gave it or discovery found it): made
// absolute without touching the disk, its parent resolved once (links in
// the parent chain are the user's own arrangement) and bound name by name,
// then the last name opened as a directory without following a link, and
// the result checked to be what its path names. `Io` refusals, each with
// `path` as given: "migration source root unopenable ({}): {}", "migration
// source root has no final component: {}", "refusing linked or unopenable
// migration source root at {}: {}", "migration source root unbindable: {}".
[[nodiscard]] std::expected<SourceRootBinding, protocol::CoreError> migration_source_root_bind(
    platform::FileSystem& fs, std::string_view path, std::shared_ptr<OpenedFilesRecord> opened);

// Whether the source's path still names the bound directory: `Conflict`
// "migration source root changed under the run (rebind refused): {}" with
// the check's message when it no longer does.
[[nodiscard]] std::expected<void, protocol::CoreError> source_root_still_bound(const SourceRootBinding& binding);

// Opens the regular file at `relative` under the root for reading. Every
// name is opened through the held handle; a link, a directory, a
// hard-linked or special file is refused, and a refused or missing file
// leaves no record entry. The file's path is recorded once it is open.
[[nodiscard]] platform::IoResult<std::unique_ptr<platform::OpenFile>> bound_source_open(
    const SourceRootBinding& binding, std::string_view relative, SourceAccessPurpose purpose);

// As bound_source_open, without the record: for files opened several at a
// time, which their caller records in its own order (record_source_open).
[[nodiscard]] platform::IoResult<std::unique_ptr<platform::OpenFile>> bound_source_open_unrecorded(
    const SourceRootBinding& binding, std::string_view relative);

// Records that the file at `relative` under the root was opened for
// `purpose`.
void record_source_open(const SourceRootBinding& binding, std::string_view relative, SourceAccessPurpose purpose);

// The most a file read through a binding may hold, named beside each
// reader; more is refused (`too_large()`) without reading further.
// Reads the regular file at `relative` under the root whole, within
// `limit` bytes. Every name is opened through the held handle; a link, a
// directory, a hard-linked or special file is refused, and a refused or
// missing file leaves no record entry. The file's path is recorded before
// its bytes are read.
[[nodiscard]] platform::IoResult<std::string> bound_source_read(const SourceRootBinding& binding,
                                                                std::string_view relative, SourceAccessPurpose purpose,
                                                                std::size_t limit);

}  // namespace launcher_core::migrate
