#include "platform/owner_only.hpp"

#include <unistd.h>

#include <fmt/format.h>

namespace platform {

std::uint32_t current_user_id() { return static_cast<std::uint32_t>(::geteuid()); }

IoResult<void> require_private(const EntryInfo& info, std::string_view op, std::string_view path) {
  const std::uint32_t me = current_user_id();
  if (info.uid != me) {
    return std::unexpected(
        io_refusal(EPERM, op, path, fmt::format("owned by user {}, not by user {}", info.uid, me)));
  }
  if ((info.mode & 0066) != 0) {
    return std::unexpected(io_refusal(
        EACCES, op, path, fmt::format("mode {:04o} lets group or others read or write", info.mode)));
  }
  return {};
}

}  // namespace platform
