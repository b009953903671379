#include "supervision/process_ops.hpp"

#include "owner_state/recorded_process.hpp"

namespace launcher_core::supervision {

namespace {

// Parent links followed at most this far up: a process tree is never this
// deep, and a loop in a racing /proc read cannot keep the walk going.
constexpr int kMaxAncestry = 64;

bool descends_from(std::uint32_t pid, std::uint32_t root) {
  for (int step = 0; step < kMaxAncestry && pid > 1; ++step) {
    auto stat = platform::read_proc_stat(pid);
    if (!stat) return false;
    if (stat->parent_pid == root) return true;
    pid = stat->parent_pid;
  }
  return false;
}

}  // namespace

ProcessOps system_process_ops(const platform::ProcessProbe& probe) {
  ProcessOps ops;
  ops.open = [](std::uint32_t pid) -> std::expected<std::optional<ProcessHandle>, std::string> {
    auto opened = platform::ProcessHandle::open(pid);
    if (!opened) return std::unexpected(opened.error().message());
    if (!*opened) return std::optional<ProcessHandle>();
    auto os = std::make_shared<platform::ProcessHandle>(std::move(**opened));
    return std::optional<ProcessHandle>(ProcessHandle{pid, std::move(os)});
  };
  // Checked after the pidfd was opened: while the pidfd's process has not
  // ended, the pid cannot name another process, so a match binds the handle
  // to the recorded process and every later signal through it reaches that
  // process or nothing.
  ops.identity_matches = [&probe](const ProcessHandle& handle, const ProcessIdentity& expected) {
    if (!handle.os || handle.os->ended()) return false;
    return owner_state::same_identity(probe.capture(handle.pid), expected) && !handle.os->ended();
  };
  ops.is_descendant = [](const ProcessHandle& handle, std::uint32_t root) { return descends_from(handle.pid, root); };
  ops.terminate = [](const ProcessHandle& handle, bool force) {
    if (!handle.os) return;
    const auto signal = force ? platform::ChildSignal::kill : platform::ChildSignal::terminate;
    (void)handle.os->signal_led_group(signal);
    (void)handle.os->signal(signal);
  };
  ops.children = [](std::uint32_t pid) { return platform::child_process_ids(pid); };
  ops.start_token = [](std::uint32_t pid) -> std::optional<std::uint64_t> {
    auto stat = platform::read_proc_stat(pid);
    if (!stat) return std::nullopt;
    return stat->start_ticks;
  };
  ops.admits_new_children = [](const ProcessHandle& handle) { return handle.os && !handle.os->ended(); };
  ops.root_kill_suffices = [] { return false; };
  return ops;
}

IdentityProbe default_identity_probe(const platform::ProcessProbe& probe) {
  return IdentityProbe{[&probe](std::uint32_t pid) { return probe.capture(pid); }};
}

}  // namespace launcher_core::supervision
