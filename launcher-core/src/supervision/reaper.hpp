#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "owner_state/owner_state.hpp"
#include "platform/child_process.hpp"
#include "platform/named_thread.hpp"
#include "platform/services.hpp"
#include "supervision/client_log.hpp"
#include "supervision/client_log_pump.hpp"
#include "supervision/install_accounting.hpp"
#include "supervision/instance_tables.hpp"
#include "supervision/readiness_ack.hpp"

// The end of every launched client, settled in one place: its snapshot
// removed, its log pumps drained, its exit classified (an acknowledgement
// the readiness wait has not read yet counts) and counted toward the
// crash-loop quarantine, its acknowledgement folder removed, its record and
// the owner's registry given the terminal status, its attempt, runtime pin
// and profile lease released, the end published, the exit entry recorded
// and the live entry dropped.
namespace launcher_core::supervision {

// What the reaper thread owns, built by the registration.
struct ReaperContext {
  platform::Services services;   // the supervisor's
  InstallAccounting accounting;  // the install store's attempt and crash operations
  std::string data_root;
  std::string instance_id;
  std::string game;
  std::string channel;
  std::string version_digest;
  std::uint64_t generation = 0;
  std::vector<platform::NamedThread> pump_threads;
  std::shared_ptr<owner_state::SharedOwnerState> owner_state;  // none: the owner-state steps are skipped
  std::shared_ptr<InstanceTables> tables;
  SharedFlag stop_requested;
  SharedFlag close_requested;  // the live entry's: a graceful stop's close request reached the client
  SharedFlag timed_out;
  SharedFlag ready;
  // The launch's readiness acknowledgement, looked for once the client has
  // ended; none: not looked for.
  std::optional<AckExpectation> ack;
  std::shared_ptr<LogTail> tail;
  // Told the drain deadline once the client has ended.
  std::shared_ptr<PumpDrain> drain;
  std::chrono::milliseconds pump_settle{2'000};
};

// The started child, handed from the registration to the reaper.
struct ReaperHandoff {
  std::mutex lock;
  std::optional<platform::Child> child;
};

// How waiting for the child ended: its exit code, or none when the wait
// itself failed. A client killed by a signal reports 1, the code a forced
// termination gives it.
using WaitResult = std::optional<std::int32_t>;

[[nodiscard]] WaitResult exit_code_of(const platform::ChildExit& exit);

// The exit's outcome by the launch's flags (the stop and the readiness wait
// set them before they act on the child); `ready` also when the client's
// acknowledgement was there at its end.
[[nodiscard]] ExitOutcome classify_exit(const WaitResult& wait, bool stop_requested, bool timed_out, bool ready);

// Settles the instance as described above; never fails (every error is
// logged or ignored). `by_termination_request`: the client ended through
// the termination signal, which only a graceful stop's close request sends
// it; when that request reached it, the end is a stop whatever the stop
// answered.
void child_exit_finalize(const WaitResult& wait, ReaperContext context, bool by_termination_request = false);

// Counts the crash toward the quarantine and logs what that did.
void crash_accounting(const ReaperContext& context, const WaitResult& wait);

// The body of the reaper thread: takes the child, waits for its end (the
// only wait on it), reaps it, starts the pumps' drain and finalizes.
void reaper_run(std::shared_ptr<ReaperHandoff> handoff, ReaperContext context);

// The first 12 characters of `text` (all of a shorter one).
[[nodiscard]] std::string_view short_digest(std::string_view text);

// "Some(<code>)" or "None".
[[nodiscard]] std::string optional_code_text(const std::optional<std::int32_t>& code);

}  // namespace launcher_core::supervision
