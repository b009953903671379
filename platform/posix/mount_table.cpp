#include "platform/mount_table.hpp"

#include "platform/file_system.hpp"

namespace platform {
namespace {

class ProcessMountTable final : public MountTable {
 public:
  IoResult<std::string> read() const override {
    // The kernel's own file: /proc/self is the link to this process's
    // folder, and the table is read bounded like any other file.
    auto proc = posix_file_system().open_directory("/proc/self");
    if (!proc) return std::unexpected(proc.error());
    auto content = (*proc)->read_file("mountinfo", kMountTableReadLimit);
    if (!content) return std::unexpected(content.error());
    return std::move(content->bytes);
  }
};

}  // namespace

MountTable& process_mount_table() {
  static ProcessMountTable table;
  return table;
}

}  // namespace platform
