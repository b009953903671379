#include "stored_files/document_write.hpp"

#include <atomic>
#include <cstdint>
#include <string>

#include "cap_dir/cap_move.hpp"
#include "cap_dir/cap_open.hpp"
#include "cap_dir/cap_remove.hpp"
#include "stored_files/temp_names.hpp"

namespace launcher_core::stored_files {
namespace {

platform::IoResult<void> write_flush_close(platform::WritableFile& file, std::string_view bytes) {
  if (auto written = platform::write_all(file, bytes); !written) return written;
  // Flushed before the move publishes it under the document's name, or a
  // crash could leave the document naming an empty or partial file.
  if (auto synced = file.sync(); !synced) return synced;
  return file.close();
}

}  // namespace

platform::IoResult<void> write_document_under(const platform::Clock& clock, const cap_dir::CapDir& dir,
                                              std::string_view relative, std::string_view bytes) {
  static std::atomic<std::uint64_t> counter{0};
  const auto slash = relative.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
  if (name.empty())
    return std::unexpected(platform::io_message(platform::IoKind::invalid_input, "empty document name"));
  const std::string temp = slash == std::string_view::npos
                               ? temp_name(name, counter, clock)
                               : std::string(relative.substr(0, slash)) + "/" + temp_name(name, counter, clock);

  auto file = cap_dir::cap_create_new_file(dir, temp);
  if (!file) return std::unexpected(file.error());
  auto placed = write_flush_close(**file, bytes);
  if (placed) placed = cap_dir::cap_move_file(dir, temp, dir, relative, platform::Overwrite::yes);
  if (!placed) {
    (void)(*file)->close();
    (void)cap_dir::cap_remove_file_rel(dir, temp);  // best effort: the first failure is the one to report
    return placed;
  }
  // The move changed the directory; until it is synced a crash may bring
  // the old document back after callers acted on the new one.
  auto holder = cap_dir::cap_descend_parent(dir, relative);
  if (!holder) return std::unexpected(holder.error());
  return holder->parent.handle().sync();
}

}  // namespace launcher_core::stored_files
