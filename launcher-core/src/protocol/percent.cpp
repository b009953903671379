#include "protocol/percent.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace launcher_core::protocol {

float download_percent(std::uint64_t done, std::uint64_t total) {
  if (total == 0) return 100.0f;
  return static_cast<float>(done) / static_cast<float>(total) * 100.0f;
}

std::optional<float> finite_f32(double value) {
  // Halfway between the largest float and 2^128: at or beyond it, rounding
  // to nearest gives infinity (the tie goes to the even 2^128). Checked
  // before converting, as an out-of-range conversion is undefined.
  constexpr double kOverflow = 0x1.ffffffp127;
  if (!std::isfinite(value) || std::fabs(value) >= kOverflow) return std::nullopt;
  return static_cast<float>(value);
}

namespace {

// A finite value's shortest round-trip digits: value = d1.d2d3... * 10^exponent.
struct Digits {
  bool negative = false;
  std::string digits;  // no trailing zeros; "0" for zero
  int exponent = 0;
};

// The digits of `value` in scientific form: shortest round-trip digits, or
// `precision` digits after the first when given.
template <class F>
Digits digits_of(F value, int precision = -1) {
  char buf[48];
  auto res = precision < 0 ? std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific)
                           : std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, precision);
  std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));  // [-]d[.ddd]e(+|-)xx
  Digits d;
  if (s.front() == '-') {
    d.negative = true;
    s.remove_prefix(1);
  }
  const std::size_t e = s.find('e');
  for (char c : s.substr(0, e))
    if (c != '.') d.digits.push_back(c);
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  d.exponent = std::atoi(std::string(s.substr(e + 1)).c_str());
  return d;
}

std::string join(const Digits& d) {
  std::string s = d.negative ? "-" : "";
  s += d.digits.substr(0, 1);
  if (d.digits.size() > 1) s += "." + d.digits.substr(1);
  return s + "e" + std::to_string(d.exponent);
}

// Readers widen a number to a double before narrowing it to a float; for a
// few floats the shortest digits then land on a neighbour (7.038531e-26).
// Those take the fewest further digits that narrow back to the float.
Digits reading_back_digits(float value) {
  auto reads_back = [&](const Digits& d) {
    const std::string text = join(d);
    double wide = 0;
    std::from_chars(text.data(), text.data() + text.size(), wide);
    auto narrow = finite_f32(wide);
    return narrow && std::bit_cast<std::uint32_t>(*narrow) == std::bit_cast<std::uint32_t>(value);
  };
  Digits d = digits_of(value);
  for (int precision = static_cast<int>(d.digits.size()); !reads_back(d); ++precision) {
    // Nine digits name every float; past them the double's own digits do.
    if (precision > 8) return digits_of(static_cast<double>(value));
    d = digits_of(value, precision);
  }
  return d;
}

}  // namespace

void append_percent(std::string& out, float value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  const Digits d = reading_back_digits(value);
  const std::string& digits = d.digits;
  const int exponent = d.exponent;
  if (d.negative) out.push_back('-');
  if (digits == "0") {
    out += "0.0";
  } else if (exponent >= 0 && exponent <= 12) {
    const auto whole = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= whole) {
      out += digits;
      out.append(whole - digits.size(), '0');
      out += ".0";
    } else {
      out.append(digits, 0, whole);
      out.push_back('.');
      out.append(digits, whole);
    }
  } else if (exponent < 0 && exponent >= -6) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (digits.size() > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out.push_back(exponent < 0 ? '-' : '+');
    out += std::to_string(std::abs(exponent));
  }
}

}  // namespace launcher_core::protocol
