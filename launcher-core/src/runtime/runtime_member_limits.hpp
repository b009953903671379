#pragma once
#include <cstdint>
#include <expected>

#include "protocol/core_error.hpp"

namespace launcher_core::runtime {

// What one runtime archive may unpack to. The owner uses the defaults;
// tests pass small ones.
struct RuntimeArchiveLimits {
  std::uint64_t max_members = 10'000;                      // file members; directories do not count
  std::uint64_t max_member_size = std::uint64_t{1} << 30;  // one file member's declared size
  std::uint64_t max_output = std::uint64_t{4} << 30;       // all file members' declared sizes
  std::uint64_t max_zip_archive = std::uint64_t{1} << 30;  // a ZIP archive, held in memory whole
};

// Admits one more file member of `size` bytes after `admitted` others, and
// adds its size to `running_total` (before the total is tested). Refusals,
// `InvalidArgument` for "resolve_runtime", checked in this order:
//   "runtime member count exceeds the {} file limit"      (max_members)
//   "runtime member size {} exceeds the {} byte limit"    (size, max_member_size)
//   "runtime output {} exceeds the {} byte limit"         (new total, max_output)
[[nodiscard]] std::expected<void, protocol::CoreError> admit_runtime_member(std::uint64_t size, std::uint64_t admitted,
                                                                            std::uint64_t& running_total,
                                                                            const RuntimeArchiveLimits& limits = {});

}  // namespace launcher_core::runtime
