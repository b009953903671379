#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "instances/process_identity_record.hpp"
#include "platform/process_control.hpp"
#include "platform/process_identity.hpp"

// The process operations through which supervision inspects and ends
// processes, as a table so that tests can replace the system. Every signal
// goes through a `ProcessHandle` opened first and checked against the
// recorded identity (process_tree_kill), never through a bare pid.
namespace launcher_core::supervision {

using instances::ProcessIdentity;

// What `open` gives: the pid and, from the real table, a pidfd on the
// process the pid named at the open. A test table may leave `os` empty.
struct ProcessHandle {
  std::uint32_t pid = 0;
  std::shared_ptr<platform::ProcessHandle> os;
};

struct ProcessOps {
  // pid → a handle, none (no such process; pid 0 and 1 are never opened),
  // or an error text.
  std::function<std::expected<std::optional<ProcessHandle>, std::string>(std::uint32_t pid)> open;
  // Whether the handle's process still runs and has exactly the expected
  // creation time and boot identity.
  std::function<bool(const ProcessHandle&, const ProcessIdentity& expected)> identity_matches;
  // Whether the handle's process descends from `root`.
  std::function<bool(const ProcessHandle&, std::uint32_t root)> is_descendant;
  // Ends the process and the group it leads; force: SIGKILL, else SIGTERM.
  // Its outcome is not consulted.
  std::function<void(const ProcessHandle&, bool force)> terminate;
  // The pids whose parent is `pid` now.
  std::function<std::vector<std::uint32_t>(std::uint32_t pid)> children;
  // A token that changes when the pid names another process (its start
  // ticks); none when it names none.
  std::function<std::optional<std::uint64_t>(std::uint32_t pid)> start_token;
  // Whether the root may still start children (it has not ended).
  std::function<bool(const ProcessHandle&)> admits_new_children;
  // Whether ending the root ends the tree.
  std::function<bool()> root_kill_suffices;
};

// The table over the system: pidfds, /proc and process groups. A child
// started by `platform::Child::spawn` leads its own group, so `terminate`
// reaches its descendants that stayed in the group; the descendant sweep
// of process_tree_kill catches those that left it while still listed as
// the root's children.
[[nodiscard]] ProcessOps system_process_ops(const platform::ProcessProbe& probe);

// Who a process is, by pid: the identity captured now, or none.
struct IdentityProbe {
  std::function<std::optional<ProcessIdentity>(std::uint32_t pid)> identity_of;
};

// The probe over `probe`'s capture.
[[nodiscard]] IdentityProbe default_identity_probe(const platform::ProcessProbe& probe);

}  // namespace launcher_core::supervision
