#pragma once
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {

// How a joined thread's body ended. A body that lets an exception escape
// counts as a failure: the thread reports it on standard error (the
// default failure report) and the joiner decides what that means; so does
// a thread whose name could not be set (its body then never runs).
enum class ThreadEnd { normal, failed };

struct ThreadOptions {
  // The kernel keeps at most 15 bytes of a thread name; longer names are
  // cut there, as every process viewer would show them anyway.
  std::string name;
  // Bytes of stack for the new thread; the platform default when absent.
  std::optional<std::size_t> stack_size;
};

// A joinable thread whose name and stack size are set before its body runs.
// Fallible construction goes through `spawn`; the destructor joins a thread
// that was never joined, so a handle never leaks a running thread.
class NamedThread {
 public:
  // Starts `body` on a new thread. On failure the error is the system's
  // text for why the thread could not be created (nothing was started).
  [[nodiscard]] static std::expected<NamedThread, std::string> spawn(ThreadOptions options,
                                                                     std::move_only_function<void()> body);

  NamedThread(NamedThread&& other) noexcept;
  NamedThread& operator=(NamedThread&& other) noexcept;
  NamedThread(const NamedThread&) = delete;
  NamedThread& operator=(const NamedThread&) = delete;
  ~NamedThread();

  // Waits for the body to end. Call at most once, never from the thread
  // itself: such a join (like a second one) returns `failed` at once and
  // leaves the thread to a join from elsewhere.
  [[nodiscard]] ThreadEnd join();
  // Lets the thread run on its own: nobody joins it, and the system
  // reclaims it when its body ends. The handle is empty afterwards.
  void detach();

 private:
  struct State;
  explicit NamedThread(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The calling thread's name as the kernel reports it (empty when unknown).
[[nodiscard]] std::string current_thread_name();

// The stack size, in bytes, that the calling thread was created with
// (0 when the platform cannot tell).
[[nodiscard]] std::size_t current_thread_stack_size();

}  // namespace platform
