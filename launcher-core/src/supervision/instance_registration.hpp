#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "install/install_store.hpp"
#include "instances/instance_records.hpp"
#include "platform/child_process.hpp"
#include "platform/named_thread.hpp"
#include "protocol/core_error.hpp"
#include "supervision/client_log.hpp"
#include "supervision/instance_tables.hpp"
#include "supervision/supervisor.hpp"

// The stage of a launch between the published "starting" record and the
// readiness wait: the instance announced to the owner, registered as live,
// and given its two log pumps and its reaper. On a failure the child is
// torn down and every trace of the launch removed.
namespace launcher_core::supervision {

// What the client spawn hands over.
struct StartedInstance {
  std::string game;
  std::string channel;
  std::string version_digest;  // the bound generation's digest
  std::uint64_t generation = 0;
  std::string instance_id;
  std::string profile;    // the effective profile
  InstanceRecord record;  // as published, status "starting"
  platform::Child child;  // still holding its output and error pipes
  std::uint32_t pid = 0;
  ProcessIdentity identity;
  std::vector<std::string> launch_dirs;
  std::shared_ptr<LockedClientLog> client_log;
  install::InstallStore install_store;
  // Where the client acknowledges readiness, and the nonce it must say:
  // the reaper looks there once the client has ended. An empty folder: not
  // looked for.
  std::string ack_dir;
  std::string nonce;
};

// The flags the readiness wait sets and the reaper reads.
struct LaunchFlags {
  SharedFlag ready;
  SharedFlag timed_out;
};

// Starts a named thread; tests replace it to make a start fail.
using ThreadStarter = std::function<std::expected<platform::NamedThread, std::string>(platform::ThreadOptions,
                                                                                      std::move_only_function<void()>)>;

// Under one hold of the owner state: the instance leaves the launches in
// flight, its record copy enters the registry (replacing an older one) and
// `InstanceStarted` is published. `Io` "owner state not configured"
// changes nothing.
[[nodiscard]] std::expected<void, protocol::CoreError> instance_started_publish(
    Supervisor& supervisor, std::string_view instance_id, const InstanceRecord& record, std::string_view game,
    std::string_view channel, std::string_view profile, std::uint32_t pid);

// The stage itself; the flags for the readiness wait, or the error after
// the child was torn down: the announcement's error, `Io` "log pump spawn
// failed" or `Io` "reaper spawn failed".
[[nodiscard]] std::expected<LaunchFlags, protocol::CoreError> instance_supervision_start(
    Supervisor& supervisor, StartedInstance started, const ThreadStarter& start_thread = platform::NamedThread::spawn);

// "inst-pump-out-", "inst-pump-err-" or "inst-reap-" and the short id.
[[nodiscard]] std::string instance_thread_name(std::string_view role, std::string_view instance_id);

}  // namespace launcher_core::supervision
