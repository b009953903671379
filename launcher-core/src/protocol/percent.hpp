#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "json/codec.hpp"
#include "json/number.hpp"

// The `percent` of a download-progress event: a 32-bit float written with
// rules of its own and kept finite end to end, so that every event the
// owner writes can be read back.
namespace launcher_core::protocol {

// done / total * 100 in 32-bit floating point, division first; 100 when
// total is 0. Finite for every input.
float download_percent(std::uint64_t done, std::uint64_t total);

// The shortest digits that read back as the same float: plain notation
// with at least one digit after the point when the decimal exponent lies
// from -6 to 12 ("0.000002", "50.0"), otherwise "1e-7", "9.5e-8", "1e+13".
// Where those digits would not read back through a double (a handful of
// floats far below any real percentage), the fewest further digits that do
// are written.
// A value that is not finite is written "null".
void append_percent(std::string& out, float value);

// The float nearest to `value`, or nothing when that is not finite (the
// magnitude lies beyond the 32-bit range, or `value` is not finite).
std::optional<float> finite_f32(double value);

// Field codec: reads any JSON number that rounds to a finite float; one
// that overflows fails with "invalid value: ..., expected a finite f32".
struct PercentCodec {
  template <class Src>
  static json::Status read(Src& src, float& out, const json::ReadOptions& = {}) {
    json::Number n;
    if (auto ok = src.read_number(n, "f32"); !ok) return ok;
    auto f = finite_f32(n.as_f64());
    if (!f) return std::unexpected(src.error(json::msg_invalid_value(json::describe_number(n), "a finite f32")));
    out = *f;
    return {};
  }
  template <class Sink>
  static void write(Sink& w, float value) {
    if constexpr (requires(std::string_view t) { w.number_text(t); }) {
      std::string text;
      append_percent(text, value);
      w.number_text(text);
    } else {
      w.f32(value);
    }
  }
};

}  // namespace launcher_core::protocol
