#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "json/number.hpp"
#include "json/plain_run.hpp"
#include "json/value.hpp"

namespace launcher_core::json {

enum class Style { compact, pretty };

namespace detail {

// Copies `n` bytes, `Width` <= n <= 2 * `Width`, as a first and a last
// piece of `Width` bytes that may overlap.
template <std::size_t Width>
[[gnu::always_inline]] inline void copy_two_pieces(char* to, const char* from, std::size_t n) {
  char head[Width], tail[Width];
  std::memcpy(head, from, Width);
  std::memcpy(tail, from + n - Width, Width);
  std::memcpy(to, head, Width);
  std::memcpy(to + n - Width, tail, Width);
}

// Copies `n` bytes; a call costs more than a few bytes, so up to 32 are
// moved as two fixed-size pieces.
[[gnu::always_inline]] inline void copy_bytes(char* to, const char* from, std::size_t n) {
  if (n > 32) {
    std::memcpy(to, from, n);
  } else if (n >= 16) {
    copy_two_pieces<16>(to, from, n);
  } else if (n >= 8) {
    copy_two_pieces<8>(to, from, n);
  } else if (n >= 4) {
    copy_two_pieces<4>(to, from, n);
  } else {
    for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
  }
}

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

  void null() {
    before_value();
    out_.put("null");
    after_value();
  }
  void boolean(bool b) {
    before_value();
    out_.put(b ? std::string_view("true") : std::string_view("false"));
    after_value();
  }
  void u64(std::uint64_t v);
  void i64(std::int64_t v);
  void u128(uint128 v);
  void i128(int128 v);
  void f64(double v);
  void f32(float v);
  void number(const Number& n);
  void string(std::string_view s) {
    before_value();
    put_string(s);
    after_value();
  }
  void value(const Value& v);

  void begin_object() {
    before_value();
    out_.put('{');
    separators_.push_back(0);
  }
  void key(std::string_view k) {
    next_slot();
    put_string(k);
    out_.put(style_ == Style::pretty ? std::string_view(": ") : std::string_view(":"));
    after_key_ = true;
  }
  // A key that needs no escaping, given quoted and with its colon
  // (`"name":`): the field names of described records, prepared once.
  void quoted_key(std::string_view quoted) {
    const char separator = separators_.back();
    separators_.back() = ',';
    if (style_ == Style::pretty) {
      line_break(separator);
      char* p = out_.room(quoted.size() + 1);
      std::memcpy(p, quoted.data(), quoted.size());
      p[quoted.size()] = ' ';
      out_.advance(quoted.size() + 1);
    } else {
      char* p = out_.room(quoted.size() + 1);
      if (separator != 0) *p++ = separator;
      std::memcpy(p, quoted.data(), quoted.size());
      out_.advance(quoted.size() + (separator != 0 ? 1 : 0));
    }
    after_key_ = true;
  }
  void end_object() { close('}'); }
  void begin_array() {
    before_value();
    out_.put('[');
    separators_.push_back(0);
  }
  void end_array() { close(']'); }

 private:
  void before_value() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (!separators_.empty()) next_slot();
  }
  // Before a member or an array element: its separator, and in pretty
  // text its own line.
  void next_slot() {
    const char separator = separators_.back();
    separators_.back() = ',';
    if (style_ == Style::pretty)
      line_break(separator);
    else if (separator != 0)
      out_.put(separator);
  }
  // After a value: a whole top-level value leaves the string settled.
  void after_value() {
    if (separators_.empty()) out_.settle();
  }
  // `separator` (when not 0), then a line feed and the indentation of
  // the open containers.
  void line_break(char separator) {
    const std::size_t depth = separators_.size();
    if (depth > kIndentLevels) [[unlikely]]
      return deep_line_break(separator);
    const std::size_t n = 1 + 2 * depth;
    char* p = out_.room(n + 1 + kBlock);
    const std::size_t used = n + (separator != 0 ? 1 : 0);
    if (separator != 0) *p++ = separator;
    for (std::size_t k = 0; k < n; k += kBlock) std::memcpy(p + k, kNewlineIndent.data() + k, kBlock);
    out_.advance(used);
  }
  void deep_line_break(char separator);
  // Most strings need no escape: they are copied whole with their quotes,
  // after one scan that also tells `put_escaped` where the first escape is.
  void put_string(std::string_view s) {
    const std::size_t n = s.size();
    const std::size_t plain = detail::plain_run(s.data(), n);
    if (plain != n) [[unlikely]]
      return put_escaped(s, plain);
    char* p = out_.room(n + 2);
    p[0] = '"';
    detail::copy_bytes(p + 1, s.data(), n);
    p[n + 1] = '"';
    out_.advance(n + 2);
  }
  void put_escaped(std::string_view s, std::size_t plain);
  // A finite float in its JSON form; any other as null.
  template <class F>
  void put_float(F v);
  void close(char bracket) {
    const bool had = separators_.back() != 0;
    separators_.pop_back();
    if (had && style_ == Style::pretty) line_break(0);
    out_.put(bracket);
    after_value();
  }

  // A line feed and the indentation of the deepest lines written in one
  // piece; deeper lines add the rest. Copied in whole blocks of 16 bytes
  // (a variable-length copy of a few bytes costs more than the bytes), so
  // the text has a block of spare spaces at its end.
  static constexpr std::size_t kIndentLevels = 64;
  static constexpr std::size_t kBlock = 16;
  static constexpr std::array<char, 1 + 2 * kIndentLevels + kBlock> kNewlineIndent = [] {
    std::array<char, 1 + 2 * kIndentLevels + kBlock> a{};
    a[0] = '\n';
    for (std::size_t i = 1; i < a.size(); ++i) a[i] = ' ';
    return a;
  }();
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
