#include "platform/named_thread.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <string_view>
#include <utility>

namespace platform {

namespace {

constexpr std::size_t kKernelNameBytes = 15;

// The failure report of a thread whose body threw: one line on standard
// error, written straight to the descriptor so that it survives even when
// the stdio streams are in a bad state.
void report_failure(const std::string& name, std::string_view what) {
  std::string line = "thread '" + name + "' failed: ";
  line.append(what);
  line.push_back('\n');
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

struct NamedThread::State {
  std::string name;
  std::move_only_function<void()> body;
  ThreadEnd end = ThreadEnd::normal;
  pthread_t handle{};
  bool joinable = false;

  static void* start(void* raw) {
    auto* state = static_cast<State*>(raw);
    // Named from inside so the body never runs under the inherited name.
    ::pthread_setname_np(::pthread_self(), state->name.c_str());
    try {
      state->body();
    } catch (const std::exception& e) {
      report_failure(state->name, e.what());
      state->end = ThreadEnd::failed;
    } catch (...) {
      report_failure(state->name, "unknown exception");
      state->end = ThreadEnd::failed;
    }
    return nullptr;
  }
};

NamedThread::NamedThread(std::unique_ptr<State> state) : state_(std::move(state)) {}
NamedThread::NamedThread(NamedThread&& other) noexcept = default;

NamedThread& NamedThread::operator=(NamedThread&& other) noexcept {
  if (this != &other) {
    if (state_ && state_->joinable) (void)join();
    state_ = std::move(other.state_);
  }
  return *this;
}

NamedThread::~NamedThread() {
  if (state_ && state_->joinable) (void)join();
}

std::expected<NamedThread, std::string> NamedThread::spawn(ThreadOptions options,
                                                           std::move_only_function<void()> body) {
  auto state = std::make_unique<State>();
  state->name = options.name.substr(0, kKernelNameBytes);
  state->body = std::move(body);

  pthread_attr_t attr;
  if (int rc = ::pthread_attr_init(&attr); rc != 0) return std::unexpected(std::strerror(rc));
  if (options.stack_size) {
    if (int rc = ::pthread_attr_setstacksize(&attr, *options.stack_size); rc != 0) {
      ::pthread_attr_destroy(&attr);
      return std::unexpected(std::strerror(rc));
    }
  }
  int rc = ::pthread_create(&state->handle, &attr, &State::start, state.get());
  ::pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(std::strerror(rc));
  state->joinable = true;
  return NamedThread(std::move(state));
}

ThreadEnd NamedThread::join() {
  if (!state_ || !state_->joinable) return ThreadEnd::failed;
  ::pthread_join(state_->handle, nullptr);
  state_->joinable = false;
  return state_->end;
}

std::string current_thread_name() {
  char buf[kKernelNameBytes + 1] = {};
  if (::pthread_getname_np(::pthread_self(), buf, sizeof buf) != 0) return {};
  return buf;
}

std::size_t current_thread_stack_size() {
  pthread_attr_t attr;
  if (::pthread_getattr_np(::pthread_self(), &attr) != 0) return 0;
  std::size_t size = 0;
  if (::pthread_attr_getstacksize(&attr, &size) != 0) size = 0;
  ::pthread_attr_destroy(&attr);
  return size;
}

}  // namespace platform
