#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/environment.hpp"
#include "platform/io_error.hpp"

namespace platform {

// What one standard stream of a child is connected to. Nothing is ever
// inherited: each of the three is named explicitly.
struct ChildStream {
  enum class Kind : std::uint8_t { null_device, pipe, file };
  Kind kind = Kind::null_device;
  // For `file`: opened without following a link, for reading (standard
  // input) or for appending, created 0600 when missing (output).
  std::string path;

  [[nodiscard]] static ChildStream null_device() { return {}; }
  [[nodiscard]] static ChildStream pipe() { return {Kind::pipe, {}}; }
  [[nodiscard]] static ChildStream file(std::string path) { return {Kind::file, std::move(path)}; }
};

// Everything a child is started with. The program is a path (PATH is never
// searched) and the arguments reach it as they are: no shell sees them.
struct ChildSpec {
  std::string program;
  std::vector<std::string> args;  // after the program name (argv[1...])
  // Exactly what the child's environment holds; nothing of this process's
  // is added (see Environment::variables() / environment_with()).
  std::vector<EnvironmentVariable> environment;
  std::optional<std::string> working_directory;
  ChildStream stdin_stream;
  ChildStream stdout_stream;
  ChildStream stderr_stream;
  // A session of its own instead of a process group: no controlling
  // terminal, so a Ctrl-C or a hang-up aimed at this process's terminal
  // never reaches it (a daemon that outlives its starter). It still leads a
  // group of its own, as the session's leader.
  bool new_session = false;
};

// How a child ended: its exit code, or the signal that killed it.
struct ChildExit {
  enum class Kind : std::uint8_t { exited, signalled };
  Kind kind = Kind::exited;
  int code = 0;  // the exit code (0-255) or the signal number

  friend bool operator==(const ChildExit&, const ChildExit&) = default;
};

enum class ChildSignal : std::uint8_t { terminate, kill };  // SIGTERM, SIGKILL

// Whether a child ended through the termination request: killed by SIGTERM,
// or exiting with 128 plus its number, as programs that handle the signal
// report an end it asked for (the JVM after its shutdown hooks, a shell).
[[nodiscard]] bool ended_by_termination_request(const ChildExit& exit);

// The read end of a child's output pipe. Reads wait at most the time given,
// so a reader can give up on a pipe that a descendant of the child keeps
// open after the child itself ended. One reader at a time.
class ChildPipe {
 public:
  enum class Status : std::uint8_t { data, end, timed_out };
  struct Read {
    Status status = Status::end;
    std::size_t bytes = 0;  // with `data`: how many bytes arrived in the buffer
  };
  virtual ~ChildPipe() = default;
  // Up to `buffer.size()` bytes, waiting for them at most `wait` (none:
  // until something arrives or every writer closed the pipe).
  [[nodiscard]] virtual IoResult<Read> read_some(std::span<char> buffer,
                                                 std::optional<std::chrono::milliseconds> wait) = 0;
};

// The write end of a child's input pipe.
class ChildInput {
 public:
  virtual ~ChildInput() = default;
  // Writes all of `bytes`; a child that closed its end is an error (EPIPE).
  [[nodiscard]] virtual IoResult<void> write_all(std::string_view bytes) = 0;
};

// A started child. The child leads a process group of its own (created at
// the spawn), so it and everything it starts, unless they leave the group,
// can be signalled together. The handle holds a pidfd: waits and signals
// reach this very process, never one that reused its pid.
//
// Reaping belongs to the handle's owner alone, through `wait_exit` and
// `reap`. Until the child is reaped its pid, and so its group id, cannot be
// reused, which is what makes `signal_group` safe; after `reap` the group
// is never signalled again. Dropping the handle unreaped signals nothing:
// the child runs on (a game client outlives its owner's restart).
class Child {
 public:
  // Starts the child. Every descriptor of this process other than the three
  // standard streams is closed in the child; SIGPIPE and every other signal
  // are at their default and no signal is blocked, whatever this process
  // set. A program that cannot be started fails with op "spawn" and the
  // program as the object, and nothing runs.
  [[nodiscard]] static IoResult<Child> spawn(const ChildSpec& spec);

  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  ~Child();

  [[nodiscard]] std::uint32_t pid() const;
  // The pipe ends of the streams spawned as `pipe`; each can be taken once
  // (then or otherwise null). Closing them is how a reader stops reading.
  [[nodiscard]] std::unique_ptr<ChildPipe> take_stdout();
  [[nodiscard]] std::unique_ptr<ChildPipe> take_stderr();
  [[nodiscard]] std::unique_ptr<ChildInput> take_stdin();

  // Waits at most `wait` (none: without a bound) for the child to end and
  // tells how; none when the time passed first. The child is not reaped: a
  // zombie counts as ended, and its group may still be signalled.
  [[nodiscard]] IoResult<std::optional<ChildExit>> wait_exit(std::optional<std::chrono::milliseconds> wait);
  // Signals every process left in the child's group, the child included
  // while it runs. Nothing is signalled once the child was reaped.
  [[nodiscard]] IoResult<void> signal_group(ChildSignal signal);
  // Collects the ended child (waiting for its end when needed) and frees its
  // pid. Idempotent; the exit it reports is the one `wait_exit` saw.
  [[nodiscard]] IoResult<ChildExit> reap();

 private:
  struct State;
  friend struct ChildAccess;  // the POSIX code that reads pipes and pidfd together
  explicit Child(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Leaves `child` running and reaps it whenever it ends, on a thread of its
// own: for as long as this process lives, a child it no longer watches never
// lingers as a zombie. Nothing is signalled.
void reap_when_ended(Child child);

// What one output stream of a finished child said, within its cap.
struct ChildOutput {
  std::string bytes;        // the first `cap` bytes at most
  std::uint64_t total = 0;  // every byte the child wrote, kept or not
  [[nodiscard]] bool over_cap(std::size_t cap) const { return total > cap; }
};

// Why a run ended before the child ended on its own.
enum class RunStop : std::uint8_t { none, deadline, output_limit };

struct ChildRunLimits {
  std::chrono::milliseconds deadline{30'000};
  std::size_t stdout_cap = 64 * 1024;
  std::size_t stderr_cap = 64 * 1024;
  // Past its cap a stream is read on and discarded (`keep_reading`), so the
  // child never blocks on a full pipe, or the run stops and the group is
  // killed (`stop`).
  enum class OverCap : std::uint8_t { keep_reading, stop } over_cap = OverCap::keep_reading;
  // How long the pipes are read after the child ended: a descendant that
  // holds them open does not hold the run longer than this.
  std::chrono::milliseconds settle{2'000};
};

struct ChildRun {
  ChildExit exit;  // after a stop: the signal the group was killed with
  RunStop stopped_by = RunStop::none;
  ChildOutput out;
  ChildOutput err;
};

// Runs a child to its end: its standard output and error (pipes, whatever
// `spec` says for them) are read together on the calling thread, so neither
// side blocks; the deadline kills the whole group; when the run ends, what
// is left of the group is killed before the child is reaped. Standard input
// is what `spec` names (a pipe is closed at once: the child reads an empty input).
// Returns once the child was reaped, at most deadline + settle after the
// start (plus the time a killed child takes to die).
[[nodiscard]] IoResult<ChildRun> run_child(ChildSpec spec, const ChildRunLimits& limits = {});

}  // namespace platform
