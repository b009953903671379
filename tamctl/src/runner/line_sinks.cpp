/*
 * Wraps the console writers as line sinks that answer written after every write, so the watch
 * stream never sees its console output closed.
 */
#include "runner/line_sinks.hpp"

#include "output/console.hpp"

namespace tamctl::runner {

LineSinks console_sinks() {
  return {
      [](std::string_view line) {
        output::write_stdout(line);
        return Delivery::written;
      },
      [](std::string_view line) {
        output::write_stderr(line);
        return Delivery::written;
      },
  };
}

}  // namespace tamctl::runner
