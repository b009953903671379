/*
 * Implements TextReader's position reporting, string decoding and the punctuation checks between
 * tokens. A string with no escapes is returned as a view into the text itself; once an escape
 * appears, the decoded text is built in `scratch` and the view points there instead. The continue
 * methods return false at a closing bracket and demand a comma before every element or member
 * after the first. The end methods and `finish` confirm what follows a container or the whole
 * value. Failures are placed through `error` at the current place or `peek_error` at the byte
 * ahead.
 */
#include "json/text_reader.hpp"

#include "json/plain_run.hpp"
#include "text/utf8.hpp"

namespace launcher_core::json {

namespace {

// The line is raised once per newline before `index`, and the column counts bytes, not characters,
// from just after the last newline. For "a\nbc" at index 3, the line is one past its default and
// the column is 1.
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

// Encodes a code point in one to four bytes. For U+00E9 the two-byte branch yields 0xC3 0xA9.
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

// The byte ahead stands one past `pos_`, except at the end of the text, where no byte follows.
Position TextReader::peek_position() const { return position_of(text_, pos_ < text_.size() ? pos_ + 1 : pos_); }

// Looks for what would end the string: a quote or a control byte. A backslash makes the following
// byte escaped, so `\"` does not end it.
bool TextReader::string_ends_in_text(std::size_t from) const {
  for (std::size_t i = from; i < text_.size(); ++i) {
    const auto c = static_cast<unsigned char>(text_[i]);
    if (c == '"' || c < 0x20) return true;
    if (c == '\\') ++i;  // the escaped byte ends nothing
  }
  return false;
}

Status TextReader::parse_string_slow(std::string& scratch, std::string_view& out) {
  bool escaped = false;
  // The first byte of the string's content; the closing quote is later measured from here.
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
      // An ASCII byte ends the inner loop and is handled below. A byte at or above 0x80 must begin
      // a valid UTF-8 sequence, and its full length is stepped over.
      if (i >= size || static_cast<unsigned char>(data[i]) < 0x80) break;
      const std::size_t len = text::utf8_sequence_length(std::string_view(data + i, size - i));
      if (len == 0) {
        // A text cut short inside a string (in the middle of a character,
        // or after a bad byte) is truncated, like any other text that ends
        // inside a string; the bad byte decides only where the string ends
        // within the text (at its closing quote or a control character).
        if (!string_ends_in_text(i)) {
          pos_ = size;
          return std::unexpected(error("EOF while parsing a string"));
        }
        // Just past the bad byte, so the failure is reported there.
        pos_ = i + 1;
        return std::unexpected(error("invalid unicode code point"));
      }
      i += len;
    }
    // Once escaping has begun, each run is copied into scratch; before that the bytes stay in the
    // text and only `pos_` moves.
    if (escaped) scratch.append(data + pos_, i - pos_);
    pos_ = i;
    if (pos_ >= size) return std::unexpected(error("EOF while parsing a string"));
    unsigned char c = static_cast<unsigned char>(data[pos_]);
    if (c == '"') {
      ++pos_;
      // Without escapes, the view covers the text from run_start up to the closing quote, not
      // including it.
      out = escaped ? std::string_view(scratch) : std::string_view(data + run_start, pos_ - 1 - run_start);
      return {};
    }
    if (c < 0x20) {
      ++pos_;
      return std::unexpected(error("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    // An escape: from here on the text is assembled in `scratch`.
    if (!escaped) {
      escaped = true;
      // Scratch starts with everything read so far; later escapes and runs are appended to it.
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

// Matches the remaining letters of a literal after the caller has consumed the first, as
// read_variant_word does with "ull". Each byte is consumed even when it mismatches.
Status TextReader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a value"));
    if (text_[pos_++] != expected) return std::unexpected(error("expected ident"));
  }
  return {};
}

// `first` skips the comma check, since the first element follows '[' directly. After a comma an
// element must come, and ']' there is a trailing comma. On false the ']' is left unconsumed.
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
  // The key must begin with a quote, which is left for the caller to consume.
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
  // A comma means elements remain where the array should end. It is stepped over only to tell a
  // trailing comma apart from further elements, and both fail.
  if (c == ',') {
    ++pos_;
    if (peek_ws() == ']') return std::unexpected(peek_error("trailing comma"));
  }
  return std::unexpected(peek_error("trailing characters"));
}

// Succeeds only when nothing but whitespace remains after the value.
Status TextReader::finish() {
  if (peek_ws() >= 0) return std::unexpected(peek_error("trailing characters"));
  return {};
}

Result<Value> TextReader::parse_value() {
  // The tree is built directly inside the Result and replaced by the error on failure.
  Result<Value> tree(std::in_place);
  if (auto ok = parse_tree(*tree, false); !ok) tree = std::unexpected(ok.error());
  return tree;
}

Result<Content> TextReader::parse_content() {
  Value tree;
  // The same tree walk with its flag set, wrapped as Content.
  if (auto ok = parse_tree(tree, true); !ok) return std::unexpected(ok.error());
  return Content(std::move(tree));
}

}  // namespace launcher_core::json
