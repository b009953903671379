#include "json/number.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace launcher_core::json {

float narrow_to_float(double value) {
  // Halfway between the largest float and 2^128: at or beyond it, rounding
  // to nearest gives infinity.
  constexpr double kOverflow = 0x1.ffffffp127;
  if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
  if (std::fabs(value) >= kOverflow)
    return value > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

double Number::as_f64() const {
  switch (kind) {
    case Kind::u64:
      return static_cast<double>(u);
    case Kind::i64:
      return static_cast<double>(i);
    case Kind::f64:
      return f;
  }
  return f;
}

bool operator==(const Number& a, const Number& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case Number::Kind::u64:
      return a.u == b.u;
    case Number::Kind::i64:
      return a.i == b.i;
    case Number::Kind::f64:
      return a.f == b.f || (std::isnan(a.f) && std::isnan(b.f));
  }
  return false;
}

namespace {

// Shortest round-trip decimal digits of a finite value and the decimal
// exponent: value = 0.d1d2d3... * 10^point, digits without sign.
struct Decimal {
  bool negative = false;
  char digits[24];  // no leading zeros, "0" for zero
  int length = 0;
  int point = 0;  // position of the decimal point relative to digits

  std::string_view view() const { return {digits, static_cast<std::size_t>(length)}; }
};

// From `to_chars`'s scientific form: "-d.ddde+XX".
template <class F>
Decimal scientific(F v, int precision) {
  char buf[64];
  auto res = precision < 0 ? std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific)
                           : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, precision);
  const char* p = buf;
  const char* const end = res.ptr;
  Decimal d;
  if (*p == '-') {
    d.negative = true;
    ++p;
  }
  for (; *p != 'e'; ++p)
    if (*p != '.') d.digits[d.length++] = *p;
  while (d.length > 1 && d.digits[d.length - 1] == '0') --d.length;
  ++p;
  const bool negative_exponent = *p == '-';
  int exp = 0;
  for (++p; p < end; ++p) exp = exp * 10 + (*p - '0');
  d.point = (negative_exponent ? -exp : exp) + 1;
  return d;
}

bool reads_back(const Decimal& d, float v) {
  std::string text = std::string(d.view()) + "e" + std::to_string(d.point - d.length);
  double wide = 0;
  std::from_chars(text.data(), text.data() + text.size(), wide);
  const float narrow = narrow_to_float(d.negative ? -wide : wide);
  return std::bit_cast<std::uint32_t>(narrow) == std::bit_cast<std::uint32_t>(v);
}

Decimal shortest(double v) { return scientific(v, -1); }

// Readers widen a number to a double before narrowing it to a float, and
// for a few floats the shortest digits then land on a neighbour
// (7.038531e-26); those take the fewest further digits that come back.
Decimal shortest(float v) {
  Decimal d = scientific(v, -1);
  for (int precision = d.length; !reads_back(d, v) && precision <= 9; ++precision) d = scientific(v, precision);
  return d;
}

// Writes `n` copies of `c`.
char* fill(char* out, int n, char c) {
  for (int i = 0; i < n; ++i) *out++ = c;
  return out;
}

// A few bytes: a loop costs less than a call to memcpy.
char* copy(char* out, const char* from, int n) {
  for (int i = 0; i < n; ++i) *out++ = from[i];
  return out;
}

// Plain notation with at least one digit after the point while the decimal
// exponent (the power of ten of the first significant digit) lies within
// [lo, hi]; otherwise the first digit, the remaining digits after a point,
// "e" and the signed exponent: 0.00001, 1000000000000000.0, 1e-6, 1e+16.
// Returns the end of what was written (at most kFloatTextMax bytes).
template <class F>
char* write_json_float(char* out, F v, int lo, int hi) {
  const Decimal d = shortest(v);
  if (d.negative) *out++ = '-';
  if (d.length == 1 && d.digits[0] == '0') return copy(out, "0.0", 3);
  const int exponent = d.point - 1;
  if (exponent >= lo && exponent <= hi) {
    if (exponent < 0) {
      out = fill(copy(out, "0.", 2), -exponent - 1, '0');
      return copy(out, d.digits, d.length);
    }
    if (d.point >= d.length) {
      out = fill(copy(out, d.digits, d.length), d.point - d.length, '0');
      return copy(out, ".0", 2);
    }
    out = copy(out, d.digits, d.point);
    *out++ = '.';
    return copy(out, d.digits + d.point, d.length - d.point);
  }
  *out++ = d.digits[0];
  if (d.length > 1) {
    *out++ = '.';
    out = copy(out, d.digits + 1, d.length - 1);
  }
  *out++ = 'e';
  *out++ = exponent < 0 ? '-' : '+';
  return std::to_chars(out, out + 8, exponent < 0 ? -exponent : exponent).ptr;
}

}  // namespace

std::string plain_decimal(double v) {
  const Decimal d = shortest(v);
  const int n = d.length;
  const std::string digits(d.view());
  std::string out = d.negative ? "-" : "";
  if (d.point <= 0) return out + "0." + std::string(static_cast<std::size_t>(-d.point), '0') + digits;
  if (d.point >= n) return out + digits + std::string(static_cast<std::size_t>(d.point - n), '0');
  return out + digits.substr(0, static_cast<std::size_t>(d.point)) + "." +
         digits.substr(static_cast<std::size_t>(d.point));
}

std::string describe_number(const Number& n) {
  switch (n.kind) {
    case Number::Kind::u64:
      return "integer `" + std::to_string(n.u) + "`";
    case Number::Kind::i64:
      return "integer `" + std::to_string(n.i) + "`";
    case Number::Kind::f64: {
      std::string out = "floating point `";
      append_float(out, n.f);
      return out + "`";
    }
  }
  return {};
}

char* write_float(char* out, double v) { return write_json_float(out, v, -5, 15); }
char* write_float(char* out, float v) { return write_json_float(out, v, -6, 12); }

void append_float(std::string& out, double v) {
  char buf[kFloatTextMax];
  out.append(buf, write_float(buf, v));
}
void append_float(std::string& out, float v) {
  char buf[kFloatTextMax];
  out.append(buf, write_float(buf, v));
}

void append_u128(std::string& out, uint128 v) {
  char buf[40];
  char* p = buf + sizeof buf;
  do {
    *--p = static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  } while (v != 0);
  out.append(p, static_cast<std::size_t>(buf + sizeof buf - p));
}

void append_i128(std::string& out, int128 v) {
  if (v < 0) {
    out.push_back('-');
    append_u128(out, static_cast<uint128>(0) - static_cast<uint128>(v));
  } else {
    append_u128(out, static_cast<uint128>(v));
  }
}

std::string to_string_u128(uint128 v) {
  std::string s;
  append_u128(s, v);
  return s;
}
std::string to_string_i128(int128 v) {
  std::string s;
  append_i128(s, v);
  return s;
}

}  // namespace launcher_core::json
