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
  std::string digits;  // no leading zeros, "0" for zero
  int point = 0;       // position of the decimal point relative to digits
};

template <class F>
Decimal scientific(F v, int precision) {
  char buf[64];
  auto res = precision < 0 ? std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific)
                           : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, precision);
  std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
  Decimal d;
  if (!s.empty() && s[0] == '-') {
    d.negative = true;
    s.remove_prefix(1);
  }
  auto e = s.find('e');
  std::string_view mant = s.substr(0, e);
  int exp = 0;
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exp);
  for (char c : mant)
    if (c != '.') d.digits.push_back(c);
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  d.point = exp + 1;
  return d;
}

bool reads_back(const Decimal& d, float v) {
  std::string text = d.digits + "e" + std::to_string(d.point - static_cast<int>(d.digits.size()));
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
  for (int precision = static_cast<int>(d.digits.size()); !reads_back(d, v) && precision <= 9; ++precision)
    d = scientific(v, precision);
  return d;
}

// Plain notation with at least one digit after the point while the decimal
// exponent (the power of ten of the first significant digit) lies within
// [lo, hi]; otherwise the first digit, the remaining digits after a point,
// "e" and the signed exponent: 0.00001, 1000000000000000.0, 1e-6, 1e+16.
template <class F>
void append_json_float(std::string& out, F v, int lo, int hi) {
  Decimal d = shortest(v);
  if (d.negative) out.push_back('-');
  if (d.digits == "0") {
    out += "0.0";
    return;
  }
  const int length = static_cast<int>(d.digits.size());
  const int exponent = d.point - 1;
  if (exponent >= lo && exponent <= hi) {
    if (exponent < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += d.digits;
    } else if (d.point >= length) {
      out += d.digits;
      out.append(static_cast<std::size_t>(d.point - length), '0');
      out += ".0";
    } else {
      out.append(d.digits, 0, static_cast<std::size_t>(d.point));
      out.push_back('.');
      out.append(d.digits, static_cast<std::size_t>(d.point));
    }
    return;
  }
  out.push_back(d.digits[0]);
  if (length > 1) {
    out.push_back('.');
    out.append(d.digits, 1);
  }
  out.push_back('e');
  out.push_back(exponent < 0 ? '-' : '+');
  out += std::to_string(exponent < 0 ? -exponent : exponent);
}

}  // namespace

std::string plain_decimal(double v) {
  const Decimal d = shortest(v);
  const int n = static_cast<int>(d.digits.size());
  std::string out = d.negative ? "-" : "";
  if (d.point <= 0) return out + "0." + std::string(static_cast<std::size_t>(-d.point), '0') + d.digits;
  if (d.point >= n) return out + d.digits + std::string(static_cast<std::size_t>(d.point - n), '0');
  return out + d.digits.substr(0, static_cast<std::size_t>(d.point)) + "." +
         d.digits.substr(static_cast<std::size_t>(d.point));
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

void append_float(std::string& out, double v) { append_json_float(out, v, -5, 15); }
void append_float(std::string& out, float v) { append_json_float(out, v, -6, 12); }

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
