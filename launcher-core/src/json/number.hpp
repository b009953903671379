#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace launcher_core::json {

// 128-bit integers (start times in nanoseconds). `__extension__` keeps
// pedantic builds quiet about the non-standard type.
__extension__ typedef unsigned __int128 uint128;
__extension__ typedef __int128 int128;

// A JSON number as the reader classifies it: an integer that fits is kept
// exactly (u64 when not negative, i64 when negative); a fraction, an
// exponent, minus zero or an integer beyond both ranges becomes a double.
struct Number {
  enum class Kind { u64, i64, f64 };
  Kind kind = Kind::u64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0.0;

  static Number from_u64(std::uint64_t v) { return Number{Kind::u64, v, 0, 0.0}; }
  static Number from_i64(std::int64_t v) {
    return v >= 0 ? from_u64(static_cast<std::uint64_t>(v)) : Number{Kind::i64, 0, v, 0.0};
  }
  static Number from_f64(double v) { return Number{Kind::f64, 0, 0, v}; }

  double as_f64() const;
  friend bool operator==(const Number& a, const Number& b);
};

// How reader messages describe a found number: "integer `5`",
// "floating point `1.0`" (floats in their JSON form).
std::string describe_number(const Number& n);

// Appends the JSON form of a finite float: the shortest digits that read
// back as the same value; plain notation with at least one digit after the
// point while the decimal exponent lies from -5 to 15 (from -6 to 12 for a
// 32-bit float), else scientific with a signed exponent ("1e+16", "1e-6").
// Callers write `null` for values that are not finite.
void append_float(std::string& out, double v);
void append_float(std::string& out, float v);
// The same written into `out`, which has room for `kFloatTextMax` bytes;
// returns the end of the text.
inline constexpr std::size_t kFloatTextMax = 32;
char* write_float(char* out, double v);
char* write_float(char* out, float v);

// The shortest digits that read back as `v`, in plain decimal notation
// (never an exponent, no ".0" added): "3", "0.0000001", "-2.5". For
// numbers quoted in messages; `v` must be finite.
std::string plain_decimal(double v);

// The float nearest to `value`: an infinity of the same sign when the
// magnitude lies beyond the 32-bit range (as rounding to nearest gives).
// The range is compared before converting, so no conversion leaves it.
float narrow_to_float(double value);

void append_u128(std::string& out, uint128 v);
void append_i128(std::string& out, int128 v);
std::string to_string_u128(uint128 v);
std::string to_string_i128(int128 v);

}  // namespace launcher_core::json
