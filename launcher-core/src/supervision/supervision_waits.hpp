#pragma once
#include <chrono>

// The fixed waits of the stop and the adoption watch beside the stop's
// grace; tests shorten them.
namespace launcher_core::supervision {

struct SupervisionWaits {
  // Between two looks at a process, a table or a file.
  std::chrono::milliseconds poll{50};
  // Added to the grace when a stop waits for the end it forced.
  std::chrono::milliseconds escalation_extra{5'000};
  // For the exit entry of a client found gone after a refused signal.
  std::chrono::milliseconds gone_exit_wait{5'000};
  // For an adoption watch to end after its instance was stopped.
  std::chrono::milliseconds watch_release_wait{5'000};
  // For a monitor's exit file before the log tail of an ended client is read.
  std::chrono::milliseconds monitor_exit_wait{5'000};
  // A recorded stop kills a second time only when its first wait ended
  // less than this past its deadline.
  std::chrono::milliseconds second_kill_window{60'000};
};

}  // namespace launcher_core::supervision
