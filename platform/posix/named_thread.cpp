#include "platform/named_thread.hpp"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <exception>
#include <string_view>
#include <utility>

#include "platform/io_error.hpp"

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
  // The handle and the thread each hold the state once; a detached handle
  // lets go of it, and whichever of the two lets go last deletes it.
  std::atomic<int> holders{2};

  static void release(State* state) {
    if (state->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete state;
  }

  static void* start(void* raw) {
    auto* state = static_cast<State*>(raw);
    run(state);
    release(state);
    return nullptr;
  }

  static void run(State* state) {
    // Named from inside so the body never runs under the inherited name;
    // when the name cannot be set the body does not run at all, rather
    // than run under a name that every report would get wrong.
    if (int rc = ::pthread_setname_np(::pthread_self(), state->name.c_str()); rc != 0) {
      report_failure(state->name, "could not be named: " + system_error_text(rc));
      state->end = ThreadEnd::failed;
      return;
    }
    try {
      state->body();
    } catch (const std::exception& e) {
      report_failure(state->name, e.what());
      state->end = ThreadEnd::failed;
    } catch (...) {
      report_failure(state->name, "unknown exception");
      state->end = ThreadEnd::failed;
    }
  }
};

NamedThread::NamedThread(std::unique_ptr<State> state) : state_(std::move(state)) {}
NamedThread::NamedThread(NamedThread&& other) noexcept = default;

namespace {

// Joins the thread of a handle that is going away. A join that fails (the
// handle dropped on its own thread) detaches instead, so the system still
// reclaims the thread when its body ends.
void finish(pthread_t handle) {
  if (::pthread_join(handle, nullptr) != 0) (void)::pthread_detach(handle);
}

}  // namespace

NamedThread& NamedThread::operator=(NamedThread&& other) noexcept {
  if (this != &other) {
    if (state_) {
      if (state_->joinable) finish(state_->handle);
      State::release(state_.release());
    }
    state_ = std::move(other.state_);
  }
  return *this;
}

NamedThread::~NamedThread() {
  if (!state_) return;
  if (state_->joinable) finish(state_->handle);
  // The thread lets go of the state when its body ends; a handle dropped
  // on its own thread (the join above failed) must not delete it first.
  State::release(state_.release());
}

std::expected<NamedThread, std::string> NamedThread::spawn(ThreadOptions options,
                                                           std::move_only_function<void()> body) {
  auto state = std::make_unique<State>();
  state->name = options.name.substr(0, kKernelNameBytes);
  state->body = std::move(body);

  pthread_attr_t attr;
  if (int rc = ::pthread_attr_init(&attr); rc != 0) return std::unexpected(system_error_text(rc));
  // Destroying an initialised attribute object cannot fail on this
  // platform; its result carries nothing to act on.
  if (options.stack_size) {
    if (int rc = ::pthread_attr_setstacksize(&attr, *options.stack_size); rc != 0) {
      (void)::pthread_attr_destroy(&attr);
      return std::unexpected(system_error_text(rc));
    }
  }
  int rc = ::pthread_create(&state->handle, &attr, &State::start, state.get());
  (void)::pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(system_error_text(rc));
  state->joinable = true;
  return NamedThread(std::move(state));
}

void NamedThread::detach() {
  if (!state_ || !state_->joinable) return;
  (void)::pthread_detach(state_->handle);
  state_->joinable = false;
  State::release(state_.release());
}

ThreadEnd NamedThread::join() {
  if (!state_ || !state_->joinable) return ThreadEnd::failed;
  // A join that fails (from the thread itself: EDEADLK) waited for
  // nothing: the body may still run, so it cannot count as ended, and the
  // handle stays joinable for a join from elsewhere.
  if (::pthread_join(state_->handle, nullptr) != 0) return ThreadEnd::failed;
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
  (void)::pthread_attr_destroy(&attr);  // cannot fail here, as above
  return size;
}

}  // namespace platform
