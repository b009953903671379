#pragma once
#include <chrono>
#include <expected>
#include <string>

#include "json/value.hpp"
#include "process/settled_values.hpp"
#include "protocol/core_error.hpp"
#include "runner/line_sinks.hpp"

namespace tamctl::runner {

// What a client command answers: the value to print, or the error.
using Answer = std::expected<launcher_core::json::Value, launcher_core::protocol::CoreError>;

// What the runner is given besides the command and the session.
struct RunnerOptions {
  process::DevMode dev_mode = process::DevMode::off;
  // The watch stream's pause after a failed subscription attempt and after
  // a stream ends.
  std::chrono::nanoseconds watch_pause = std::chrono::milliseconds{500};
  // Where the watch stream writes its lines.
  LineSinks sinks;
};

}  // namespace tamctl::runner
