/*
 * Checks an entry's owner and permission bits against the effective user before the entry is used.
 * require_private refuses any read or write bit for group or others, while require_own refuses
 * only their write bits. Both first refuse an entry owned by another uid.
 */
#include "platform/owner_only.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

IoResult<void> require_owner(const EntryInfo& info, std::string_view op, std::string_view path) {
  const std::uint32_t me = current_user_id();
  if (info.uid == me) return {};
  return std::unexpected(io_refusal(EPERM, op, path, fmt::format("owned by user {}, not by user {}", info.uid, me)));
}

}  // namespace

std::uint32_t current_user_id() { return static_cast<std::uint32_t>(::geteuid()); }

IoResult<void> require_private(const EntryInfo& info, std::string_view op, std::string_view path) {
  if (auto mine = require_owner(info, op, path); !mine) return mine;
  // 0066 covers read and write for group and others: mode 0640 fails on its 0040 bit, while 0600
  // passes.
  if ((info.mode & 0066) != 0) {
    return std::unexpected(
        io_refusal(EACCES, op, path, fmt::format("mode {:04o} lets group or others read or write", info.mode)));
  }
  return {};
}

IoResult<void> require_own(const EntryInfo& info, std::string_view op, std::string_view path) {
  if (auto mine = require_owner(info, op, path); !mine) return mine;
  // Only write bits count here, so 0644 passes and 0664 fails.
  if ((info.mode & 0022) != 0) {
    return std::unexpected(
        io_refusal(EACCES, op, path, fmt::format("mode {:04o} lets group or others write", info.mode)));
  }
  return {};
}

}  // namespace platform
