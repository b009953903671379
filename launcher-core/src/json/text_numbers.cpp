/*
 * Reads the JSON number grammar starting at `pos_`. `parse_number` gives an unsigned or signed
 * 64-bit integer when the text has no fraction or exponent and fits, and otherwise a double that
 * std::from_chars converts from the exact span just read. `parse_u128` and `parse_i128` read plain
 * integers only, and `parse_i128` takes its magnitude from `parse_u128`. `skip_number` checks the
 * same grammar without converting. In every one of them a leading zero followed by another digit
 * is an "invalid number".
 */
#include <charconv>
#include <cmath>
#include <limits>

#include "json/text_reader.hpp"
#include "text/decimal.hpp"

// The numbers of a JSON text: read into a `Number` or a 128-bit integer,
// or walked over unconverted when skipped.
namespace launcher_core::json {

Status TextReader::parse_number(Number& out) {
  const std::size_t start = pos_;
  bool negative = false;
  if (peek() == '-') {
    negative = true;
    ++pos_;
  }
  int c = peek();
  if (c < '0' || c > '9') {
    if (c < 0) return std::unexpected(peek_error("EOF while parsing a value"));
    return std::unexpected(peek_error("invalid number"));
  }
  std::uint64_t significand = 0;
  bool overflow = false;
  if (c == '0') {
    ++pos_;
    int n = peek();
    if (n >= '0' && n <= '9') return std::unexpected(peek_error("invalid number"));
  } else {
    // Past the 64-bit range the integer is read as a float below.
    const std::string_view digits = text_.substr(pos_, text::leading_digits(text_.substr(pos_)));
    auto value = text::parse_decimal<std::uint64_t>(digits);
    overflow = !value;
    significand = value.value_or(0);
    pos_ += digits.size();
  }
  // Kept so the out-of-range branch can count the integer digits: for "123e400" it is start + 3,
  // which gives a magnitude of 3 + 400.
  int integral_digits_end = static_cast<int>(pos_);
  bool is_float = overflow;
  if (peek() == '.') {
    is_float = true;
    ++pos_;
    c = peek();
    if (c < '0' || c > '9') {
      if (c < 0) return std::unexpected(peek_error("EOF while parsing a value"));
      return std::unexpected(peek_error("invalid number"));
    }
    while ((c = peek()) >= '0' && c <= '9') ++pos_;
  }
  // Growth stops once the hint reaches 100000, so a very long exponent cannot overflow `long`. The
  // hint only feeds the sign test of the magnitude below.
  long exponent_hint = 0;
  if (peek() == 'e' || peek() == 'E') {
    is_float = true;
    ++pos_;
    bool exp_negative = false;
    if (peek() == '+' || peek() == '-') {
      exp_negative = peek() == '-';
      ++pos_;
    }
    c = peek();
    if (c < '0' || c > '9') {
      if (c < 0) return std::unexpected(peek_error("EOF while parsing a value"));
      return std::unexpected(peek_error("invalid number"));
    }
    while ((c = peek()) >= '0' && c <= '9') {
      if (exponent_hint < 100000) exponent_hint = exponent_hint * 10 + (c - '0');
      ++pos_;
    }
    if (exp_negative) exponent_hint = -exponent_hint;
  }
  if (!is_float) {
    if (!negative) {
      out = Number::from_u64(significand);
      return {};
    }
    // Minus zero, and magnitudes below i64's range, become floats.
    if (significand == 0) {
      out = Number::from_f64(-0.0);
      return {};
    }
    // The bound is 2^63, the magnitude of the i64 minimum. `0 - significand` wraps in unsigned
    // arithmetic, so 9223372036854775808 becomes the minimum through the cast. Larger negative
    // integers fall through to the float path.
    if (significand <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
      out = Number{Number::Kind::i64, 0, static_cast<std::int64_t>(0 - significand), 0.0};
      return {};
    }
  }
  double value = 0.0;
  // The span skips the minus sign, which is applied after conversion, so from_chars sees only
  // digits, fraction and exponent that were already validated.
  const char* first = text_.data() + start + (negative ? 1 : 0);
  const char* last = text_.data() + pos_;
  auto res = std::from_chars(first, last, value);
  if (res.ec == std::errc::result_out_of_range) {
    // Too large is an error; too small underflows to zero.
    long magnitude =
        static_cast<long>(integral_digits_end) - static_cast<long>(start + (negative ? 1 : 0)) + exponent_hint;
    // Integer digit count plus exponent estimates the decimal order: "1e400" gives 1 + 400 and
    // fails, while "0.5e-400" gives 1 - 400 and becomes zero.
    if (magnitude > 0) return std::unexpected(error("number out of range"));
    value = 0.0;
  } else if (res.ec != std::errc() || !std::isfinite(value)) {
    return std::unexpected(error("number out of range"));
  }
  out = Number::from_f64(negative ? -value : value);
  return {};
}

// The minus sign is consumed before failing, so the reported place follows it. A non-digit fails
// through `error` at the current place with nothing consumed.
Result<uint128> TextReader::parse_u128() {
  int c = peek();
  if (c == '-') {
    ++pos_;
    return std::unexpected(peek_error("number out of range"));
  }
  if (c < '0' || c > '9') return std::unexpected(error("invalid number"));
  if (c == '0') {
    ++pos_;
    int n = peek();
    if (n >= '0' && n <= '9') return std::unexpected(peek_error("invalid number"));
    return static_cast<uint128>(0);
  }
  const std::string_view digits = text_.substr(pos_, text::leading_digits(text_.substr(pos_)));
  pos_ += digits.size();
  auto value = text::parse_decimal<uint128>(digits);
  // parse_decimal fails when the digits exceed the 128-bit range; `pos_` has already moved past
  // them.
  if (!value) return std::unexpected(error("number out of range"));
  return *value;
}

Result<int128> TextReader::parse_i128() {
  bool negative = false;
  if (peek() == '-') {
    negative = true;
    ++pos_;
  }
  auto magnitude = parse_u128();
  if (!magnitude) return std::unexpected(magnitude.error());
  // The limit is 2^127. A negative magnitude may equal it, which is the int128 minimum, but a
  // positive one must stay below it.
  const uint128 limit = static_cast<uint128>(1) << 127;
  if (negative ? *magnitude > limit : *magnitude >= limit) return std::unexpected(error("number out of range"));
  // Unsigned negation wraps, so a magnitude of 2^127 becomes the int128 minimum after the cast.
  if (negative) return static_cast<int128>(static_cast<uint128>(0) - *magnitude);
  return static_cast<int128>(*magnitude);
}

// Same grammar checks as parse_number with no conversion, so a skipped number is never out of
// range.
Status TextReader::skip_number() {
  // Advances over a run of ASCII digits and reports whether there was at least one.
  auto digits = [&] {
    std::size_t start = pos_;
    while (peek() >= '0' && peek() <= '9') ++pos_;
    return pos_ > start;
  };
  auto invalid = [&]() -> Status {
    return std::unexpected(peek() < 0 ? peek_error("EOF while parsing a value") : peek_error("invalid number"));
  };
  if (peek() == '-') ++pos_;
  if (peek() == '0') {
    ++pos_;
    if (peek() >= '0' && peek() <= '9') return invalid();
  } else if (!digits()) {
    return invalid();
  }
  if (peek() == '.') {
    ++pos_;
    if (!digits()) return invalid();
  }
  if (peek() == 'e' || peek() == 'E') {
    ++pos_;
    if (peek() == '+' || peek() == '-') ++pos_;
    if (!digits()) return invalid();
  }
  return {};
}

}  // namespace launcher_core::json
