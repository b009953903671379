#pragma once
#include <chrono>
#include <string>

namespace launcher_core::ipc {

// The short notation of a duration in messages: seconds with a fraction
// when at least one second ("5s", "1.5s"), else milliseconds ("500ms",
// "2.5ms"), microseconds ("750µs") or nanoseconds ("12ns"); no trailing
// zeros in the fraction.
[[nodiscard]] std::string duration_text(std::chrono::nanoseconds duration);

}  // namespace launcher_core::ipc
