#include "output/failure_output.hpp"

#include <string>

#include "output/console.hpp"
#include "protocol/print_error.hpp"

namespace tamctl::output {

void print_core_error(const launcher_core::protocol::CoreError& error) {
  // write_stderr ends the process on a failed write, so it never reports one.
  (void)launcher_core::protocol::print_error_json(error, [](std::string_view line) {
    write_stderr(line);
    return true;
  });
}

void print_monitor_failure(const launcher_core::protocol::CoreError& error) {
  write_stderr("instance log monitor failed: " + error.debug() + "\n");
}

}  // namespace tamctl::output
