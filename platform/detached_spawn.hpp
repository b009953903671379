#pragma once
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// One change to the environment a started program receives: set `name` to
// `value`, or remove it when `value` is none.
struct EnvironmentChange {
  std::string name;
  std::optional<std::string> value;
};

// Starts `program` (a path, never looked up on PATH and never given to a
// shell) with `args` after its own name, detached from this process: a new
// session without a controlling terminal, standard input, output and error
// on /dev/null, no other descriptor of ours, SIGPIPE back at its default,
// and this process's environment with `changes` applied. Returns as soon as
// the program is started; the child is never waited for. The error is the
// system's text ("No such file or directory" for a missing program).
[[nodiscard]] std::expected<void, std::string> spawn_detached_process(
    const std::string& program, const std::vector<std::string>& args,
    const std::vector<EnvironmentChange>& changes = {});

}  // namespace platform
