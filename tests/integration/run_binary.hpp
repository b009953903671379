#pragma once
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tamctl_test {

struct RunResult {
  int exit_code = -1;  // -1 when killed by a signal
  int signal = 0;
  std::string out;
  std::string err;
};

struct RunOptions {
  // Variables set on top of a minimal environment (PATH, and HOME of a fresh
  // temporary directory removed afterwards); a value of std::nullopt removes
  // the variable. TAMSEL_DEV_MODE and XDG_DATA_HOME start out unset.
  std::map<std::string, std::optional<std::string>> env;
  // Paths to connect standard output or error to instead of capturing them.
  std::optional<std::string> stdout_path;
  std::optional<std::string> stderr_path;
  // Another program to run in tamctl's place, with the same wiring (the
  // repository's scripts).
  std::optional<std::string> program;
};

// Reads a process's standard output and error from the read ends of their
// pipes (-1 for none), both at once, until each ends, and closes them; the
// result holds only `out` and `err`.
RunResult read_streams(int out_fd, int err_fd);

// Runs the real tamctl binary with `args` and waits for it. When the test
// then fails, the failure shows how the run ended and what it wrote on
// standard error, unless it exited with 0 and wrote nothing there.
RunResult run_tamctl(const std::vector<std::string>& args, const RunOptions& options = {});

// A tamctl process whose standard streams the test wires itself, for tests
// that must look at the process while it runs. The destructor kills and
// reaps a process that was not waited for.
class TamctlProcess {
 public:
  struct Streams {
    int stdout_fd = -1;  // -1: /dev/null
    int stderr_fd = -1;  // -1: /dev/null
  };
  TamctlProcess(const std::vector<std::string>& args, Streams streams, const RunOptions& options = {});
  TamctlProcess(const TamctlProcess&) = delete;
  TamctlProcess& operator=(const TamctlProcess&) = delete;
  ~TamctlProcess();

  int pid() const { return pid_; }
  // The names of the process's threads, from /proc.
  std::vector<std::string> thread_names() const;
  // Waits for the exit; returns the exit code, or -1 after a signal (then
  // `signal()` names it).
  int wait();
  int signal() const { return signal_; }

 private:
  int pid_ = -1;
  int signal_ = 0;
  bool reaped_ = false;
  std::string home_;
};

// What a client printed with the parts that change from run to run, the
// time a readiness wait took ("timed out after 37ms") and a pid ("(pid
// 4242)"), written as "timed out after <ms>" and "(pid <pid>)".
std::string without_times_and_pids(const std::string& text);

// What a client prints, through without_times_and_pids, when the owner it
// started for `root` ends with status 1 before it is ready, having written
// `owner_wrote` (its lines, each with its "\n"): the error that says so,
// with no word of a time-out, whose diagnostic finds the lock file
// `lock_file` ("present" or "missing"), then the owner's words.
std::string failed_start(const std::string& root, const std::string& lock_file, const std::string& owner_wrote);

// One line of `fd` (without its newline), taken from `pending` first and
// read on while none is complete; "" at the end of `fd` or once `limit`
// passed. A bound, never a wait: it returns as soon as a line is there.
std::string read_line(int fd, std::string& pending, std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace tamctl_test
