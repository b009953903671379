#pragma once
#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "json/value.hpp"
#include "process/settled_values.hpp"
#include "protocol/core_error.hpp"
#include "runner/line_sinks.hpp"

namespace tamctl::runner {

// What a client command answers: the value to print, or the error.
using Answer = std::expected<launcher_core::json::Value, launcher_core::protocol::CoreError>;

// Lines for standard error after an error's own, each ending in "\n": what
// a user should know beside the error a command ends with.
using Notes = std::vector<std::string>;

// What the runner is given besides the command and the session.
struct RunnerOptions {
  process::DevMode dev_mode = process::DevMode::off;
  // The watch stream's pause after a failed subscription attempt and after
  // a stream ends.
  std::chrono::nanoseconds watch_pause = std::chrono::milliseconds{500};
  // Where the watch stream writes its lines.
  LineSinks sinks;
  // Where an arm leaves the notes that go with its error; the caller prints
  // them after it (print_answer).
  std::shared_ptr<Notes> notes = std::make_shared<Notes>();
};

}  // namespace tamctl::runner
