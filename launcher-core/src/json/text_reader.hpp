#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "json/content.hpp"
#include "json/error.hpp"
#include "json/number.hpp"
#include "json/plain_run.hpp"
#include "json/value.hpp"

namespace launcher_core::json {

// A pull reader over one JSON text. It tokenises on demand and keeps the
// nesting budget shared by everything read from the text: at most 127
// arrays and objects may be open at once. Skipping a value walks it
// iteratively and outside that budget, so no input can exhaust the stack.
class TextReader {
 public:
  static constexpr int kDepthBudget = 128;

  explicit TextReader(std::string_view text) : text_(text) {}

  // Skips whitespace (space, tab, line feed, carriage return) and returns
  // the next byte without consuming it, or -1 at the end of the text.
  int peek_ws() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
      ++pos_;
    }
    return -1;
  }
  int peek() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; }
  void bump() { ++pos_; }
  std::size_t offset() const { return pos_; }
  std::string_view text() const { return text_; }

  // Position after the bytes consumed so far, and the same including the
  // byte under the cursor (for failures about that byte).
  Position position() const;
  Position peek_position() const;
  Error error(std::string message) const { return Error{std::move(message), position()}; }
  Error peek_error(std::string message) const { return Error{std::move(message), peek_position()}; }
  // Gives a failure found outside the text (in a record's own checks or in
  // held content) the place at which reading stands now.
  Error fix(Error e) const {
    if (!e.position) e.position = position();
    return e;
  }

  // Reads a string whose opening quote was consumed into `out`, which
  // points into the text when it holds no escapes, else into `scratch`.
  // (An out-parameter: the view is then stored once, where the caller
  // keeps it, rather than passed back through a result in memory.)
  Status parse_string(std::string& scratch, std::string_view& out) {
    // The common case inline: plain bytes up to the closing quote.
    const std::size_t start = pos_;
    const std::size_t end = start + detail::plain_run(text_.data() + start, text_.size() - start);
    if (end < text_.size() && text_[end] == '"') [[likely]] {
      pos_ = end + 1;
      out = std::string_view(text_.data() + start, end - start);
      return {};
    }
    return parse_string_slow(scratch, out);
  }
  // Reads a number into `out`; the cursor stands at '-' or a digit.
  Status parse_number(Number& out);
  // Reads an integer of up to 128 bits (no fraction, no exponent).
  Result<uint128> parse_u128();
  Result<int128> parse_i128();
  // Reads `rest` of a literal whose first letter was consumed.
  Status parse_ident(std::string_view rest);

  // Walks over one value of any shape without building it.
  Status skip_value();
  // Reads one value into a tree. Objects keep the later value of a
  // repeated key (`Value`) or every member (`Content`).
  Result<Value> parse_value();
  Result<Content> parse_content();
  // `parse_value` into `out`, which must be null; on failure it holds part
  // of the tree.
  Status parse_value_into(Value& out) { return parse_tree(out, false); }

  // Describes the value at the cursor for an "invalid type" message,
  // consuming it when it is a scalar, as reading it would have.
  Result<std::string> describe_here();
  // The "invalid type" failure for the value at the cursor.
  Error invalid_type_here(const Expecting& expected);

  // The nesting budget: call `enter` before consuming '[' or '{'.
  Status enter() {
    if (--depth_ == 0) {
      ++depth_;
      return std::unexpected(peek_error("recursion limit exceeded"));
    }
    return {};
  }
  void leave() { ++depth_; }

  // Only whitespace may follow the last value.
  Status finish();

  // Array and object punctuation shared by every reader of containers.
  // After an element: true if another element follows (comma consumed),
  // false at ']' (consumed when `consume_close`).
  Result<bool> array_continue(bool first) {
    // The common case inline: an element follows.
    const int c = peek_ws();
    if (first) {
      if (c >= 0 && c != ']') return true;
    } else if (c == ',') {
      const std::size_t next = after_ws(pos_ + 1);
      if (next < text_.size() && text_[next] != ']') {
        pos_ = next;
        return true;
      }
    }
    return array_continue_slow(first);
  }
  // Before a key: true if a key follows (the cursor is at its opening
  // quote), false at '}' (not consumed).
  Result<bool> object_continue(bool first) {
    const int c = peek_ws();
    if (first) {
      if (c == '"') return true;
    } else if (c == ',') {
      const std::size_t next = after_ws(pos_ + 1);
      if (next < text_.size() && text_[next] == '"') {
        pos_ = next;
        return true;
      }
    }
    return object_continue_slow(first);
  }
  Status object_colon() {
    if (peek_ws() == ':') {
      ++pos_;
      return {};
    }
    return object_colon_slow();
  }
  Status consume_object_end();
  Status consume_array_end();

 private:
  // The place of the first byte at or after `at` that is not whitespace.
  std::size_t after_ws(std::size_t at) const {
    while (at < text_.size()) {
      const char c = text_[at];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
      ++at;
    }
    return at;
  }
  // Every case of a string: escapes, multi-byte sequences and failures.
  // Whether the string ends before the text does: an unescaped closing
  // quote or a control character at or after `from`.
  bool string_ends_in_text(std::size_t from) const;
  Status parse_string_slow(std::string& scratch, std::string_view& out);
  // Every case of the punctuation, failures included.
  Result<bool> array_continue_slow(bool first);
  Result<bool> object_continue_slow(bool first);
  Status object_colon_slow();
  Status parse_tree(Value& root, bool keep_duplicates);
  // A skipped value is checked for syntax only: numbers are not converted
  // (so no range applies) and escapes are not decoded (so no pairing of
  // surrogates applies), as nothing of them is kept.
  Status skip_string();
  Status skip_number();
  // The value of a hexadecimal digit of a \u escape, or -1.
  static int hex_digit(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = kDepthBudget;
};

}  // namespace launcher_core::json
