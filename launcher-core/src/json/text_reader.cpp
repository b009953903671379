#include "json/text_reader.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "json/plain_run.hpp"
#include "text/decimal.hpp"
#include "text/utf8.hpp"

namespace launcher_core::json {

namespace {

Position position_of(std::string_view text, std::size_t index) {
  Position p;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < index && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++p.line;
      line_start = i + 1;
    }
  }
  p.column = index - line_start;
  return p;
}

int hex_digit(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

Position TextReader::position() const { return position_of(text_, pos_); }

Position TextReader::peek_position() const { return position_of(text_, pos_ < text_.size() ? pos_ + 1 : pos_); }

Result<std::string_view> TextReader::parse_string(std::string& scratch) {
  bool escaped = false;
  const std::size_t run_start = pos_;
  const char* const data = text_.data();
  const std::size_t size = text_.size();
  for (;;) {
    // One pass over a run of plain bytes and the multi-byte sequences in
    // it, which are checked as they are met: the first fault of the run is
    // the one reported, before anything that ends the run.
    std::size_t i = pos_;
    for (;;) {
      i += detail::plain_run(data + i, size - i);
      if (i >= size || static_cast<unsigned char>(data[i]) < 0x80) break;
      const std::size_t len = text::utf8_sequence_length(std::string_view(data + i, size - i));
      if (len == 0) {
        pos_ = i + 1;
        return std::unexpected(error("invalid unicode code point"));
      }
      i += len;
    }
    if (escaped) scratch.append(data + pos_, i - pos_);
    pos_ = i;
    if (pos_ >= size) return std::unexpected(error("EOF while parsing a string"));
    unsigned char c = static_cast<unsigned char>(data[pos_]);
    if (c == '"') {
      ++pos_;
      if (!escaped) return std::string_view(data + run_start, pos_ - 1 - run_start);
      return std::string_view(scratch);
    }
    if (c < 0x20) {
      ++pos_;
      return std::unexpected(error("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    // An escape: from here on the text is assembled in `scratch`.
    if (!escaped) {
      escaped = true;
      scratch.assign(data + run_start, pos_ - run_start);
    }
    ++pos_;
    if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a string"));
    char e = text_[pos_++];
    switch (e) {
      case '"':
        scratch.push_back('"');
        break;
      case '\\':
        scratch.push_back('\\');
        break;
      case '/':
        scratch.push_back('/');
        break;
      case 'b':
        scratch.push_back('\b');
        break;
      case 'f':
        scratch.push_back('\f');
        break;
      case 'n':
        scratch.push_back('\n');
        break;
      case 'r':
        scratch.push_back('\r');
        break;
      case 't':
        scratch.push_back('\t');
        break;
      case 'u': {
        auto hex4 = [&]() -> Result<std::uint32_t> {
          std::uint32_t v = 0;
          for (int k = 0; k < 4; ++k) {
            if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a string"));
            int d = hex_digit(static_cast<unsigned char>(text_[pos_++]));
            if (d < 0) return std::unexpected(error("invalid escape"));
            v = v * 16 + static_cast<std::uint32_t>(d);
          }
          return v;
        };
        auto first = hex4();
        if (!first) return std::unexpected(first.error());
        std::uint32_t cp = *first;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return std::unexpected(error("lone leading surrogate in hex escape"));
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a string"));
          if (text_[pos_] != '\\') return std::unexpected(error("unexpected end of hex escape"));
          ++pos_;
          if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a string"));
          if (text_[pos_] != 'u') return std::unexpected(error("unexpected end of hex escape"));
          ++pos_;
          auto second = hex4();
          if (!second) return std::unexpected(second.error());
          if (*second < 0xDC00 || *second > 0xDFFF)
            return std::unexpected(error("lone leading surrogate in hex escape"));
          cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
        }
        append_utf8(scratch, cp);
        break;
      }
      default:
        return std::unexpected(error("invalid escape"));
    }
  }
}

Result<Number> TextReader::parse_number() {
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
    if (!negative) return Number::from_u64(significand);
    // Minus zero, and magnitudes below i64's range, become floats.
    if (significand == 0) return Number::from_f64(-0.0);
    if (significand <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
      return Number{Number::Kind::i64, 0, static_cast<std::int64_t>(0 - significand), 0.0};
    }
  }
  double value = 0.0;
  const char* first = text_.data() + start + (negative ? 1 : 0);
  const char* last = text_.data() + pos_;
  auto res = std::from_chars(first, last, value);
  if (res.ec == std::errc::result_out_of_range) {
    // Too large is an error; too small underflows to zero.
    long magnitude =
        static_cast<long>(integral_digits_end) - static_cast<long>(start + (negative ? 1 : 0)) + exponent_hint;
    if (magnitude > 0) return std::unexpected(error("number out of range"));
    value = 0.0;
  } else if (res.ec != std::errc() || !std::isfinite(value)) {
    return std::unexpected(error("number out of range"));
  }
  return Number::from_f64(negative ? -value : value);
}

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
  const uint128 limit = static_cast<uint128>(1) << 127;
  if (negative ? *magnitude > limit : *magnitude >= limit) return std::unexpected(error("number out of range"));
  if (negative) return static_cast<int128>(static_cast<uint128>(0) - *magnitude);
  return static_cast<int128>(*magnitude);
}

Status TextReader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a value"));
    if (text_[pos_++] != expected) return std::unexpected(error("expected ident"));
  }
  return {};
}

Result<bool> TextReader::array_continue_slow(bool first) {
  int c = peek_ws();
  if (c == ']') return false;
  if (c < 0) return std::unexpected(peek_error("EOF while parsing a list"));
  if (!first) {
    if (c != ',') return std::unexpected(peek_error("expected `,` or `]`"));
    ++pos_;
    c = peek_ws();
    if (c == ']') return std::unexpected(peek_error("trailing comma"));
    if (c < 0) return std::unexpected(peek_error("EOF while parsing a value"));
  }
  return true;
}

Result<bool> TextReader::object_continue_slow(bool first) {
  int c = peek_ws();
  if (c == '}') return false;
  if (c < 0) return std::unexpected(peek_error("EOF while parsing an object"));
  if (!first) {
    if (c != ',') return std::unexpected(peek_error("expected `,` or `}`"));
    ++pos_;
    c = peek_ws();
    if (c == '}') return std::unexpected(peek_error("trailing comma"));
    if (c < 0) return std::unexpected(peek_error("EOF while parsing a value"));
  }
  if (c != '"') return std::unexpected(peek_error("key must be a string"));
  return true;
}

Status TextReader::object_colon_slow() {
  int c = peek_ws();
  if (c == ':') {
    ++pos_;
    return {};
  }
  if (c < 0) return std::unexpected(peek_error("EOF while parsing an object"));
  return std::unexpected(peek_error("expected `:`"));
}

Status TextReader::consume_object_end() {
  int c = peek_ws();
  if (c == '}') {
    ++pos_;
    return {};
  }
  if (c < 0) return std::unexpected(peek_error("EOF while parsing an object"));
  if (c == ',') return std::unexpected(peek_error("trailing comma"));
  return std::unexpected(peek_error("trailing characters"));
}

Status TextReader::consume_array_end() {
  int c = peek_ws();
  if (c == ']') {
    ++pos_;
    return {};
  }
  if (c < 0) return std::unexpected(peek_error("EOF while parsing a list"));
  if (c == ',') {
    ++pos_;
    if (peek_ws() == ']') return std::unexpected(peek_error("trailing comma"));
  }
  return std::unexpected(peek_error("trailing characters"));
}

Status TextReader::finish() {
  if (peek_ws() >= 0) return std::unexpected(peek_error("trailing characters"));
  return {};
}

Result<std::string> TextReader::describe_here() {
  int c = peek_ws();
  std::string scratch;
  switch (c) {
    case 'n':
      ++pos_;
      if (auto ok = parse_ident("ull"); !ok) return std::unexpected(ok.error());
      return std::string("null");
    case 't':
      ++pos_;
      if (auto ok = parse_ident("rue"); !ok) return std::unexpected(ok.error());
      return std::string("boolean `true`");
    case 'f':
      ++pos_;
      if (auto ok = parse_ident("alse"); !ok) return std::unexpected(ok.error());
      return std::string("boolean `false`");
    case '"': {
      ++pos_;
      auto s = parse_string(scratch);
      if (!s) return std::unexpected(s.error());
      return describe_string(*s);
    }
    case '[':
      return std::string("sequence");
    case '{':
      return std::string("map");
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        auto n = parse_number();
        if (!n) return std::unexpected(n.error());
        return describe_number(*n);
      }
      if (c < 0) return std::unexpected(peek_error("EOF while parsing a value"));
      return std::unexpected(peek_error("expected value"));
  }
}

Error TextReader::invalid_type_here(const Expecting& expected) {
  auto found = describe_here();
  if (!found) return found.error();
  return error(msg_invalid_type(*found, expected));
}

Status TextReader::skip_string() {
  for (;;) {
    // Bytes from 0x80 up are not checked when skipping: step over them.
    for (;;) {
      pos_ += detail::plain_run(text_.data() + pos_, text_.size() - pos_);
      if (pos_ >= text_.size() || static_cast<unsigned char>(text_[pos_]) < 0x80) break;
      ++pos_;
    }
    if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a string"));
    unsigned char c = static_cast<unsigned char>(text_[pos_++]);
    if (c == '"') return {};
    if (c < 0x20) return std::unexpected(error("control character (\\u0000-\\u001F) found while parsing a string"));
    if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a string"));
    switch (text_[pos_++]) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        break;
      case 'u':
        for (int k = 0; k < 4; ++k) {
          if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a string"));
          if (hex_digit(static_cast<unsigned char>(text_[pos_++])) < 0) return std::unexpected(error("invalid escape"));
        }
        break;
      default:
        return std::unexpected(error("invalid escape"));
    }
  }
}

Status TextReader::skip_number() {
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

Status TextReader::skip_value() {
  // Containers are tracked on a heap stack of their closing bytes, so
  // nesting costs one byte each and never touches the call stack.
  std::vector<char> open;
  bool need_value = true;
  for (;;) {
    if (need_value) {
      int c = peek_ws();
      switch (c) {
        case -1:
          return std::unexpected(peek_error("EOF while parsing a value"));
        case 'n':
          ++pos_;
          if (auto ok = parse_ident("ull"); !ok) return ok;
          break;
        case 't':
          ++pos_;
          if (auto ok = parse_ident("rue"); !ok) return ok;
          break;
        case 'f':
          ++pos_;
          if (auto ok = parse_ident("alse"); !ok) return ok;
          break;
        case '"': {
          ++pos_;
          if (auto ok = skip_string(); !ok) return ok;
          break;
        }
        case '[': {
          ++pos_;
          auto more = array_continue(true);
          if (!more) return std::unexpected(more.error());
          if (*more) {
            open.push_back(']');
            continue;
          }
          ++pos_;
          break;
        }
        case '{': {
          ++pos_;
          auto more = object_continue(true);
          if (!more) return std::unexpected(more.error());
          if (*more) {
            open.push_back('}');
            ++pos_;
            if (auto ok = skip_string(); !ok) return ok;
            if (auto ok = object_colon(); !ok) return ok;
            continue;
          }
          ++pos_;
          break;
        }
        default:
          if (c == '-' || (c >= '0' && c <= '9')) {
            if (auto ok = skip_number(); !ok) return ok;
            break;
          }
          return std::unexpected(peek_error("expected value"));
      }
    }
    // A value is complete: close containers or move to the next member.
    if (open.empty()) return {};
    if (open.back() == ']') {
      auto more = array_continue(false);
      if (!more) return std::unexpected(more.error());
      if (*more) {
        need_value = true;
        continue;
      }
    } else {
      auto more = object_continue(false);
      if (!more) return std::unexpected(more.error());
      if (*more) {
        ++pos_;
        if (auto ok = skip_string(); !ok) return ok;
        if (auto ok = object_colon(); !ok) return ok;
        need_value = true;
        continue;
      }
    }
    ++pos_;
    open.pop_back();
    need_value = false;
  }
}

Result<Value> TextReader::parse_value() { return parse_tree(false); }

Result<Content> TextReader::parse_content() {
  auto tree = parse_tree(true);
  if (!tree) return std::unexpected(tree.error());
  return Content(std::move(*tree));
}

}  // namespace launcher_core::json
