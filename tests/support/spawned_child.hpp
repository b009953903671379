#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tamctl_test {

// A child process for tests, started without a shell in a process group of
// its own so that it and anything it starts are killed together. The
// destructor kills and reaps whatever is still running.
class SpawnedChild {
 public:
  // Starts argv[0] (looked up on PATH) with stdio on /dev/null; throws
  // std::runtime_error when it cannot be started.
  static SpawnedChild start(const std::vector<std::string>& argv);

  SpawnedChild(SpawnedChild&& other) noexcept;
  SpawnedChild& operator=(SpawnedChild&&) = delete;
  ~SpawnedChild();

  [[nodiscard]] std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }
  // Waits for the exit and reaps; the exit code, or 128 + signal.
  int wait();
  // Waits for the exit but leaves the child a zombie (not reaped).
  void wait_exited_unreaped();
  // Kills the whole process group and reaps.
  void kill();

 private:
  explicit SpawnedChild(int pid) : pid_(pid) {}
  int pid_ = -1;
  bool reaped_ = false;
};

// Runs argv to completion and returns its exit code (128 + signal).
int run_to_exit(const std::vector<std::string>& argv);

// Runs argv to completion and returns what it wrote on standard output;
// throws std::runtime_error unless it exits 0.
std::string run_for_output(const std::vector<std::string>& argv);

// Polls `ready` every millisecond until it returns true or `limit` passes.
// The default bound is generous: it is only ever reached when the test
// fails, and a machine busy with other work may take many seconds to start
// the real processes a test waits on.
bool eventually(const std::function<bool()>& ready, std::chrono::milliseconds limit = std::chrono::seconds{60});

}  // namespace tamctl_test
