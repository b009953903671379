#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "json/number.hpp"
#include "json/value.hpp"

namespace launcher_core::json {

enum class Style { compact, pretty };

namespace detail {

// The end of the text a writer appends to. Bytes are put past the string's
// logical end without a check per byte; `settle` cuts the string back to
// that end, and the writer settles whenever a whole value is written, so
// the string holds exactly the text between values.
class TextOut {
 public:
  explicit TextOut(std::string& text) : text_(text), len_(text.size()) {}

  // Room for `n` more bytes at `end()`; `advance` then claims what was used.
  [[gnu::always_inline]] char* room(std::size_t n) {
    if (text_.size() - len_ < n) [[unlikely]]
      grow(n);
    return text_.data() + len_;
  }
  void advance(std::size_t n) { len_ += n; }
  [[gnu::always_inline]] void put(char c) {
    *room(1) = c;
    ++len_;
  }
  [[gnu::always_inline]] void put(std::string_view s) {
    if (s.empty()) return;
    std::memcpy(room(s.size()), s.data(), s.size());
    len_ += s.size();
  }
  void settle() {
    if (text_.size() != len_) text_.resize(len_);
  }

 private:
  [[gnu::noinline]] void grow(std::size_t n);

  std::string& text_;
  std::size_t len_;
};

}  // namespace detail

// Writes JSON text into a string. Compact text has no whitespace at all;
// pretty text indents by two spaces, one member or element per line.
// Only '"', '\\' and U+0000..U+001F are escaped; '/', DEL and non-ASCII
// are written as they are (a byte that is not well-formed UTF-8 as
// U+FFFD). Non-finite floats are written as null. The string holds the
// text written so far whenever no array or object is open.
class TextWriter {
 public:
  explicit TextWriter(std::string& out, Style style = Style::compact) : out_(out), style_(style) {}
  ~TextWriter() { out_.settle(); }
  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;

  void null();
  void boolean(bool b);
  void u64(std::uint64_t v);
  void i64(std::int64_t v);
  void u128(uint128 v);
  void i128(int128 v);
  void f64(double v);
  void f32(float v);
  void number(const Number& n);
  void string(std::string_view s);
  void value(const Value& v);

  void begin_object();
  void key(std::string_view k);
  // A key that needs no escaping, given quoted and with its colon
  // (`"name":`): the field names of described records, prepared once.
  void quoted_key(std::string_view quoted);
  void end_object();
  void begin_array();
  void end_array();

 private:
  void before_value();
  // After a value: a whole top-level value leaves the string settled.
  void after_value() {
    if (separators_.empty()) out_.settle();
  }
  void line_break(char separator);
  void close(char bracket);
  // Text made elsewhere (numbers), settled into the output.
  void put_made(const std::string& made) { out_.put(made); }

  detail::TextOut out_;
  Style style_;
  // One byte per open container: the separator its next member needs
  // (',' once it has one, 0 before). A string keeps shallow nesting off
  // the heap.
  std::string separators_;
  bool after_key_ = false;
};

// Builds a `Value` through the same calls as `TextWriter`, so that every
// record writer serves both the text and the value form.
class ValueBuilder {
 public:
  void null() { put(Value()); }
  void boolean(bool b) { put(Value(b)); }
  void u64(std::uint64_t v) { put(Value(v)); }
  void i64(std::int64_t v) { put(Value(v)); }
  // Integers beyond 64 bits have no exact place in a value; they are held
  // as the nearest float, as any reader of the text form would hold them.
  void u128(uint128 v);
  void i128(int128 v);
  void f64(double v);
  void f32(float v);
  void number(const Number& n) { put(Value(n)); }
  void string(std::string_view s) { put(Value(std::string(s))); }
  void value(const Value& v) { put(v); }

  void begin_object();
  void key(std::string_view k);
  void quoted_key(std::string_view quoted) { key(quoted.substr(1, quoted.size() - 3)); }
  void end_object();
  void begin_array();
  void end_array();

  Value take() { return std::move(result_); }

 private:
  void put(Value v);
  struct Frame {
    Value container;
    std::string key;
  };
  std::vector<Frame> stack_;
  Value result_;
};

// Escapes `s` as a JSON string, quotes included. Bytes that are not
// well-formed UTF-8 are written as U+FFFD.
void append_escaped(std::string& out, std::string_view s);

// The text of a value: compact, or pretty with two-space indentation.
std::string to_text(const Value& v, Style style = Style::compact);

}  // namespace launcher_core::json
