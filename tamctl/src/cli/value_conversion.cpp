#include "cli/value_conversion.hpp"

#include <limits>

namespace tamctl::cli {

namespace {

struct Digits {
  bool negative = false;
  std::string_view digits;
};

// Splits an optional sign from the digits; the error says what is wrong.
std::expected<Digits, std::string> split_sign(std::string_view text, bool allow_minus) {
  if (text.empty()) return std::unexpected(std::string("cannot parse a number from an empty value"));
  Digits out;
  if (text.front() == '+' || (allow_minus && text.front() == '-')) {
    out.negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::unexpected(std::string("a sign must be followed by digits"));
  for (char c : text) {
    if (c < '0' || c > '9') return std::unexpected(std::string("only decimal digits are accepted"));
  }
  out.digits = text;
  return out;
}

// Accumulates decimal digits; false on overflow past `limit`.
bool accumulate(std::string_view digits, std::uint64_t limit, std::uint64_t& value) {
  value = 0;
  for (char c : digits) {
    auto d = static_cast<std::uint64_t>(c - '0');
    if (value > (limit - d) / 10) return false;
    value = value * 10 + d;
  }
  return true;
}

}  // namespace

std::expected<std::uint64_t, std::string> parse_u64(std::string_view text) {
  auto split = split_sign(text, false);
  if (!split) {
    if (!text.empty() && text.front() == '-') {
      return std::unexpected(std::string("a negative number is not accepted"));
    }
    return std::unexpected(split.error());
  }
  std::uint64_t value = 0;
  if (!accumulate(split->digits, std::numeric_limits<std::uint64_t>::max(), value)) {
    return std::unexpected(std::string("number too large for an unsigned 64-bit value"));
  }
  return value;
}

std::expected<std::uint32_t, std::string> parse_u32(std::string_view text) {
  auto split = split_sign(text, true);
  if (!split) return std::unexpected(split.error());
  constexpr std::uint64_t kSignedMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  std::uint64_t magnitude = 0;
  // The signed range reaches one further below zero than above it.
  if (!accumulate(split->digits, split->negative ? kSignedMax + 1 : kSignedMax, magnitude)) {
    return std::unexpected(std::string("number too large for a signed 64-bit value"));
  }
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  if ((split->negative && magnitude != 0) || magnitude > kMax) {
    return std::unexpected(std::string(text) + " is not in 0..=4294967295");
  }
  return static_cast<std::uint32_t>(magnitude);
}

std::expected<bool, std::string> parse_truth(std::string_view text) {
  if (text == "true") return true;
  if (text == "false") return false;
  return std::unexpected(std::string("expected 'true' or 'false'"));
}

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xc2 && c <= 0xdf) {
      extra = 1;
      cp = c & 0x1f;
    } else if (c >= 0xe0 && c <= 0xef) {
      extra = 2;
      cp = c & 0x0f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (text.size() - i - 1 < extra) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      auto cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3f);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || cp > 0x10ffff ||
        (cp >= 0xd800 && cp <= 0xdfff)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

ValueCheck check_value(ValueType type, std::string_view text) {
  auto invalid = [](std::string reason) { return ValueCheck{ValueProblem::invalid, std::move(reason)}; };
  switch (type) {
    case ValueType::text:
      if (!is_valid_utf8(text)) return {ValueProblem::invalid_utf8, {}};
      return {};
    case ValueType::path:
      if (text.empty()) return invalid("a path must not be empty");
      return {};
    case ValueType::u64:
    case ValueType::size:
      if (auto v = parse_u64(text); !v) return invalid(v.error());
      return {};
    case ValueType::u32:
      if (auto v = parse_u32(text); !v) return invalid(v.error());
      return {};
    case ValueType::truth:
      if (auto v = parse_truth(text); !v) return invalid(v.error());
      return {};
  }
  return {};
}

}  // namespace tamctl::cli
