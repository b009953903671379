/*
 * Turns download byte counts into the float progress percent.
 */
#include "protocol/download_percent.hpp"

namespace launcher_core::protocol {

float download_percent(std::uint64_t done, std::uint64_t total) {
  // Without this, 0/0 in float would give NaN.
  if (total == 0) return 100.0f;
  return static_cast<float>(done) / static_cast<float>(total) * 100.0f;
}

}  // namespace launcher_core::protocol
