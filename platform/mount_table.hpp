#pragma once
#include <cstddef>
#include <string>

#include "platform/io_error.hpp"

namespace platform {

// A mount table longer than this is no table this program reads: a host
// with tens of thousands of mounts still fits.
inline constexpr std::size_t kMountTableReadLimit = std::size_t{16} << 20;

// This process's view of the mounts, in the kernel's mountinfo layout (one
// mount a line: ids, root, mount point, options, optional fields ended by a
// lone "-", then the file system type and the mount source). The real one
// reads /proc/self/mountinfo; tests hand a table of their own
// (testing/fixed_mount_table.hpp).
class MountTable {
 public:
  virtual ~MountTable() = default;
  // The whole table as text, at most `kMountTableReadLimit` bytes (a
  // longer one is EFBIG).
  [[nodiscard]] virtual IoResult<std::string> read() const = 0;
};

// The real one.
MountTable& process_mount_table();

}  // namespace platform
