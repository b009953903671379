#include "entry/program_main.hpp"

#include <cstdio>
#include <string>
#include <utility>

#include "async/block_on.hpp"
#include "async/runtime.hpp"
#include "entry/dispatch_main.hpp"
#include "platform/named_thread.hpp"
#include "platform/process_start.hpp"
#include "process/process_exit.hpp"

namespace tamctl::entry {

namespace {

using process::EndKind;
using process::exit_process;
using process::ExitCode;
using process::fail_unrecoverably;

// Builds the runtime, runs the async main to completion on this thread, and
// shuts the runtime down once the main has returned.
void dispatch_thread_body(std::vector<std::string> args) {
  // One worker serves a client command; the owner role asks for more as
  // connections arrive.
  auto runtime = launcher_core::async::Runtime::create({.started_workers = 1});
  if (!runtime) fail_unrecoverably("async runtime expected to build: " + runtime.error());

  auto end = launcher_core::async::block_on(dispatch_main(**runtime, std::move(args)));
  if (!end) fail_unrecoverably(end.error());
  if (end->kind == EndKind::exit_now) exit_process(end->code);

  (*runtime)->shutdown();
  if (end->code != ExitCode::success) exit_process(end->code);
}

}  // namespace

int program_main(std::vector<std::string> args) {
  if (auto ignored = platform::ignore_broken_pipe_signal(); !ignored) {
    fail_unrecoverably("SIGPIPE expected to be ignored: " + ignored.error());
  }

  auto thread =
      platform::NamedThread::spawn({kDispatchThreadName, kDispatchStackBytes},
                                   [args = std::move(args)]() mutable { dispatch_thread_body(std::move(args)); });
  if (!thread) fail_unrecoverably("dispatch thread spawns: " + thread.error());
  if (thread->join() == platform::ThreadEnd::failed) return static_cast<int>(ExitCode::unrecoverable);
  return static_cast<int>(ExitCode::success);
}

}  // namespace tamctl::entry
