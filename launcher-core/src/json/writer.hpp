#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/number.hpp"
#include "json/value.hpp"

namespace launcher_core::json {

enum class Style { compact, pretty };

// Writes JSON text into a string. Compact text has no whitespace at all;
// pretty text indents by two spaces, one member or element per line.
// Only '"', '\\' and U+0000..U+001F are escaped; '/', DEL and non-ASCII
// are written as they are (a byte that is not well-formed UTF-8 as
// U+FFFD). Non-finite floats are written as null.
class TextWriter {
 public:
  explicit TextWriter(std::string& out, Style style = Style::compact) : out_(out), style_(style) {}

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
  void newline_indent();
  void close(char bracket);

  std::string& out_;
  Style style_;
  // One entry per open container: whether it has a member yet.
  std::vector<bool> has_members_;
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
