#include "stored_files/record_write.hpp"

#include <fmt/format.h>

#include "cap_dir/cap_bind.hpp"
#include "stored_files/plain_path.hpp"
#include "stored_files/temp_names.hpp"

namespace launcher_core::stored_files {
namespace {

std::unexpected<protocol::CoreError> step_failed(std::string_view step, const platform::IoError& error) {
  return protocol::io_failure(fmt::format("{}: {}", step, error.message()));
}

// Removes a temporary file that never became the record.
void remove_temp(platform::FileSystem& fs, const std::string& temp) {
  const PlainPath parts = split_plain_path(temp);
  auto dir = fs.open_directory(directory_to_open(parts.parent));
  if (dir) (void)(*dir)->unlink(parts.name);  // best effort: the step's failure is the one to report
}

}  // namespace

std::expected<void, protocol::CoreError> write_record_atomic(const InstallFs& fs, const std::string& target,
                                                             std::string_view bytes) {
  const PlainPath parts = split_plain_path(target);
  if (!parts.parent.empty()) {
    if (auto made = cap_dir::create_dir_all_walk(*fs.file_system, parts.parent); !made) {
      return step_failed("record dir create failed", made.error());
    }
  }
  const std::string temp = temp_sibling_path(target, *fs.clock);
  const auto abandon = [&](std::string_view step, const platform::IoError& error) {
    remove_temp(*fs.file_system, temp);
    return step_failed(step, error);
  };
  if (auto written = fs.install_fs_write_new(temp, bytes); !written) {
    return abandon("record stage write failed", written.error());
  }
  // On stable storage before the rename publishes it under the record's
  // name; otherwise a crash could leave the record naming a partial file.
  if (auto synced = fs.install_fs_sync_file(temp); !synced) return abandon("record file sync failed", synced.error());
  // The rename replaces the target atomically: a reader sees the old record
  // or the new one, never a partial one.
  if (auto renamed = fs.install_fs_rename(temp, target); !renamed) {
    return abandon("record commit failed", renamed.error());
  }
  // The rename lives in the directory; until that is synced a crash may
  // bring back the old record after the caller acted on the new one.
  if (auto synced = fs.install_fs_sync_dir(target); !synced) {
    return step_failed("record directory sync failed", synced.error());
  }
  return {};
}

}  // namespace launcher_core::stored_files
