#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/child_process.hpp"
#include "platform/io_error.hpp"
#include "platform/services.hpp"

// The owner daemon a client starts when none answers, watched while the
// client waits for it to answer.
namespace launcher_core::owner_client {

// The owner a client would start: this executable, with "--daemon",
// "--root", the data root and, in dev mode, "--dev".
struct OwnerCommand {
  std::string program;
  std::vector<std::string> arguments;

  friend bool operator==(const OwnerCommand&, const OwnerCommand&) = default;
};

// What a client sees of the owner it started. No call waits: each looks
// and returns.
class StartedOwner {
 public:
  virtual ~StartedOwner() = default;

  [[nodiscard]] virtual std::uint32_t pid() const = 0;
  // What it wrote on standard error since the last call; empty when nothing
  // more came.
  [[nodiscard]] virtual std::string read_error_output() = 0;
  // How it ended, once it has (it is reaped then); none while it runs.
  [[nodiscard]] virtual std::optional<platform::ChildExit> ended() = 0;
  // The client stops watching and leaves it running: nothing more of its
  // standard error is read (its later writes fail, and never block it), and
  // it is reaped whenever it ends while this process lives.
  virtual void leave_running() = 0;
};

// Starts `owner` detached: a session of its own, standard input and output
// on /dev/null, every other descriptor of this process closed, and the
// services' environment, started through their spawner. Its standard error is a pipe that the returned
// handle reads, so a start that fails can say why; nothing of it goes to
// disk. The program is a path, never looked up, and no shell sees the
// arguments. A program that cannot be started fails with the system's error
// and nothing runs.
[[nodiscard]] platform::IoResult<std::unique_ptr<StartedOwner>> start_owner_detached(const platform::Services& services,
                                                                                     const OwnerCommand& owner);

}  // namespace launcher_core::owner_client
