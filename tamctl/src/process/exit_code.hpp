#pragma once

// How this process ends. The lowest folder of the front end: the entry,
// the operator tools and the output all end the process through it.
namespace tamctl::process {

// The process exit codes, one meaning each.
enum class ExitCode : int {
  success = 0,
  failure = 1,          // a printed error, or a failed instance log monitor
  usage = 2,            // a command line that did not parse (help included) or names no subcommand
  unrecoverable = 101,  // the dispatch thread could not start or did not finish normally
};

// How a role ends: most end the process at once with their code while the
// runtime is still running; a finished command or a daemon after its
// shutdown returns, and the runtime is shut down before the process exits 0.
enum class EndKind { exit_now, return_normally };

struct ProcessEnd {
  ExitCode code;
  EndKind kind;

  static ProcessEnd exit_now(ExitCode code) { return {code, EndKind::exit_now}; }
  static ProcessEnd finished() { return {ExitCode::success, EndKind::return_normally}; }
};

}  // namespace tamctl::process
