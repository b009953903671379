#include "supervision/process_tree_kill.hpp"

#include <fmt/format.h>

#include <map>

namespace launcher_core::supervision {

namespace {

constexpr int kMaxSweeps = 30;

// One pass over the root's children: signals each child admitted to the
// sweep whose start token still matches; how many were signalled.
int sweep_children(const ProcessOps& ops, const ProcessHandle& root, std::uint32_t pid, bool force,
                   std::map<std::uint32_t, std::uint64_t>& seen) {
  const bool admit = ops.admits_new_children(root);
  int killed = 0;
  for (std::uint32_t child : ops.children(pid)) {
    if (child == pid) continue;
    auto token = ops.start_token(child);
    if (!token) continue;
    if (auto it = seen.find(child); it != seen.end()) {
      if (it->second != *token) continue;
    } else {
      if (!admit) continue;
      seen.emplace(child, *token);
    }
    auto handle = ops.open(child);
    if (!handle || !*handle) continue;
    // Read again through the open handle: the pid must still name the
    // process first seen, and it must still descend from the root.
    if (ops.start_token(child) != token) continue;
    if (!ops.is_descendant(**handle, pid)) continue;
    ops.terminate(**handle, force);
    ++killed;
  }
  return killed;
}

}  // namespace

std::expected<void, std::string> process_tree_kill(const ProcessOps& ops, std::uint32_t pid,
                                                   const ProcessIdentity& expected, bool force, platform::Clock& clock,
                                                   std::chrono::milliseconds sweep_pause) {
  if (pid == 0 || pid == 1) return std::unexpected(std::string("refusing to signal PID 0/1"));
  auto opened = ops.open(pid);
  if (!opened) return std::unexpected(fmt::format("no termination authority: {}", opened.error()));
  if (!*opened) return {};
  const ProcessHandle& root = **opened;
  if (!ops.identity_matches(root, expected)) {
    return std::unexpected(
        fmt::format("process identity changed for PID {} (reuse suspected); refusing to signal", pid));
  }
  ops.terminate(root, force);
  if (ops.root_kill_suffices()) return {};
  std::map<std::uint32_t, std::uint64_t> seen;
  for (int pass = 0; pass < kMaxSweeps; ++pass) {
    if (sweep_children(ops, root, pid, force, seen) == 0) break;
    clock.sleep_for(sweep_pause);
  }
  return {};
}

}  // namespace launcher_core::supervision
