/*
 * Admits archive file members one at a time against a count limit, a per-member size limit and a
 * saturating total of declared sizes.
 */
#include "runtime/runtime_member_limits.hpp"

#include <fmt/format.h>

#include <limits>

namespace launcher_core::runtime {
namespace {

std::unexpected<protocol::CoreError> refused(std::string message) {
  return std::unexpected(
      protocol::CoreError(protocol::CoreError::InvalidArgument{"resolve_runtime", std::move(message)}));
}

}  // namespace

std::expected<void, protocol::CoreError> admit_runtime_member(std::uint64_t size, std::uint64_t admitted,
                                                              std::uint64_t& running_total,
                                                              const RuntimeArchiveLimits& limits) {
  // `admitted` counts the earlier members. With `max_members` at 3, the fourth call (`admitted` 3)
  // is refused.
  if (admitted >= limits.max_members) {
    return refused(fmt::format("runtime member count exceeds the {} file limit", limits.max_members));
  }
  if (size > limits.max_member_size) {
    return refused(fmt::format("runtime member size {} exceeds the {} byte limit", size, limits.max_member_size));
  }
  // The addition saturates instead of wrapping. With `running_total` at max-10 and `size` 20, the
  // total becomes max, which exceeds any `max_output` below max. The total is updated even when
  // this call then refuses.
  const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - running_total;
  running_total = size > room ? std::numeric_limits<std::uint64_t>::max() : running_total + size;
  if (running_total > limits.max_output) {
    return refused(fmt::format("runtime output {} exceeds the {} byte limit", running_total, limits.max_output));
  }
  return {};
}

}  // namespace launcher_core::runtime
