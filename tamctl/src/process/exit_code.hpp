#pragma once

namespace tamctl::entry {

// The process exit codes, one meaning each.
enum class ExitCode : int {
  success = 0,
  failure = 1,         // a printed error, or a failed instance log monitor
  usage = 2,           // a command line that did not parse (help included) or names no subcommand
  unrecoverable = 101, // the dispatch thread could not start or did not finish normally
};

// How a road ends: most end the process at once with their code while the
// runtime is still running; a finished command or a daemon after its
// shutdown returns, and the runtime is shut down before the process exits 0.
enum class EndKind { exit_now, return_normally };

struct RoadEnd {
  ExitCode code;
  EndKind kind;

  static RoadEnd exit_now(ExitCode code) { return {code, EndKind::exit_now}; }
  static RoadEnd finished() { return {ExitCode::success, EndKind::return_normally}; }
};

}  // namespace tamctl::entry
