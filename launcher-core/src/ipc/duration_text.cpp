/*
 * Formats a duration in the largest unit that gives at least 1, keeping the remainder as an exact
 * decimal fraction with no trailing zeros.
 */
#include "ipc/duration_text.hpp"

#include <fmt/format.h>

#include <cstdint>

namespace launcher_core::ipc {
namespace {

// `value` in units of `unit` nanoseconds, with the remainder as a decimal
// fraction without trailing zeros.
std::string in_unit(std::uint64_t value, std::uint64_t unit, const char* suffix) {
  std::string text = std::to_string(value / unit);
  std::uint64_t rest = value % unit;
  if (rest != 0) {
    std::string digits = std::to_string(rest);
    // Left-pads the remainder to the unit's digit count minus one. For example, 1,005,000 ns in ms
    // gives rest "5000" and 7-1-4 = 2 zeros, so "005000", which is trimmed to "1.005ms".
    std::string fraction(std::to_string(unit).size() - 1 - digits.size(), '0');
    fraction += digits;
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    text += '.' + fraction;
  }
  return text + suffix;
}

}  // namespace

std::string duration_text(std::chrono::nanoseconds duration) {
  // A negative duration is clamped to 0 and prints as "0ns".
  const std::uint64_t ns = duration.count() < 0 ? 0 : static_cast<std::uint64_t>(duration.count());
  if (ns >= 1'000'000'000) return in_unit(ns, 1'000'000'000, "s");
  if (ns >= 1'000'000) return in_unit(ns, 1'000'000, "ms");
  if (ns >= 1'000) return in_unit(ns, 1'000, "\xc2\xb5s");
  return fmt::format("{}ns", ns);
}

}  // namespace launcher_core::ipc
