#pragma once
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "async/worker_texts.hpp"

// The scoped worker runner: one piece of asynchronous work run on a thread
// of its own with a single-threaded runtime of its own, both ended before
// the call returns. Code that blocks its own thread (a handler on the
// blocking pool or on a connection's task, a launch waiting for its
// runtime) uses it so that the work never runs on the caller's runtime.
// Nothing survives a call: no pool, no runtime kept.
//
// The work may refer to the caller's stack: the worker thread has ended
// (joined) before the runner returns.
namespace launcher_core::async {

template <class R>
using WorkItem = std::function<asio::awaitable<R>()>;

// Runs `work` on a new thread with its own io_context, joins it and returns
// the work's outcome unchanged. A run that gives none becomes
// `failed(text)` (whatever `failed` returns must convert to `R`), with the
// text of `texts`: the runtime cannot be built ("<runtime_failure><why>"),
// or the work ends abnormally or the system refuses the thread
// (`thread_failure`; an escaping exception's own message is dropped).
template <class R, class Failed>
[[nodiscard]] R run_scoped(const WorkerTexts& texts, const WorkItem<R>& work, Failed failed) {
  std::optional<R> outcome;
  std::optional<std::string> failure;
  auto body = [&] {
    std::optional<asio::io_context> io;
    try {
      io.emplace(1);
    } catch (const std::exception& e) {
      failure = runtime_failure_text(texts, e.what());
      return;
    }
    try {
      asio::co_spawn(*io, work(), [&](std::exception_ptr thrown, std::optional<R> out) {
        if (thrown) {
          failure = std::string(texts.thread_failure);
        } else {
          outcome = std::move(out);
        }
      });
      io->run();
    } catch (...) {
      failure = std::string(texts.thread_failure);
    }
    // Tasks the work left running are dropped with the context here.
  };
  try {
    std::thread worker(body);
    worker.join();
  } catch (...) {
    // The system refused the thread: no work ran.
    return failed(std::string(texts.thread_failure));
  }
  if (failure) return failed(std::move(*failure));
  if (!outcome) return failed(std::string(texts.thread_failure));
  return std::move(*outcome);
}

}  // namespace launcher_core::async
