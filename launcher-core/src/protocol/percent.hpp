#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "json/codec.hpp"
#include "json/number.hpp"

// The `percent` of a download-progress event: a 32-bit float kept finite
// end to end, so that every event the owner writes can be read back.
namespace launcher_core::protocol {

// done / total * 100 in 32-bit floating point, division first; 100 when
// total is 0. Finite for every input.
float download_percent(std::uint64_t done, std::uint64_t total);

// Field codec: reads any JSON number that rounds to a finite float; one
// that overflows fails with "invalid value: ..., expected a finite f32".
struct PercentCodec {
  template <class Src>
  static json::Status read(Src& src, float& out, const json::ReadOptions& = {}) {
    json::Number n;
    if (auto ok = src.read_number(n, "f32"); !ok) return ok;
    auto f = json::narrow_to_float(n.as_f64());
    if (!f) return std::unexpected(src.error(json::msg_invalid_value(json::describe_number(n), "a finite f32")));
    out = *f;
    return {};
  }
  template <class Sink>
  static void write(Sink& w, float value) { w.f32(value); }
};

}  // namespace launcher_core::protocol
