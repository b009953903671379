#pragma once
// The tests' one way of saying "read this text, show the outcome": a
// reading from JSON text, from a parsed JSON value or from held content,
// and what it gave as one text to compare with the expected one.
//
//   read<T>(input)                the record written back, or the failure
//   read<T, From::value>(input)   the same, read as the owner reads params
//   shown(result [, show])        any reading's result shown that way
//   ok_or_failure(result)         "ok", or the failure
//   read_outcome<T>(input),       whether it read, and the text: for values
//   outcome(result, show)         shown as text that a failure could have
//   read_ok(reader, text)         the value a text must read as
//
// A failure is shown as its display text: with its place ("at line L
// column C") when read from text, without one otherwise.
#include <gtest/gtest.h>

#include <expected>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "json/json.hpp"

namespace reading {

namespace j = launcher_core::json;

// Where a record is read from: JSON text (messages carry their place), a
// parsed JSON value (the owner's `params`), or buffered content (repeated
// keys kept).
enum class From { text, value, content };

// Reads `input` as a T the way `source` is read. A fixture that is no JSON
// at all fails with a message of its own, so that no case takes it for the
// reader's.
template <class T>
j::Result<T> read_from(From source, std::string_view input) {
  if (source == From::text) return j::from_text<T>(input);
  if (source == From::value) {
    auto v = j::from_text<j::Value>(input);
    if (!v) return std::unexpected(j::Error{"fixture is no JSON: " + v.error().display(), std::nullopt});
    return j::from_value<T>(*v);
  }
  auto c = j::from_text<j::Content>(input);
  if (!c) return std::unexpected(j::Error{"fixture is no JSON: " + c.error().display(), std::nullopt});
  return j::from_content<T>(*c);
}

// Shows a value as its writer writes it, compactly.
struct WrittenBack {
  template <class T>
  std::string operator()(const T& value) const {
    return j::to_text(value);
  }
};

// What a reading gave, as one text: the value as `show` shows it (by
// default written back), or the failure's display text.
template <class T, class E, class Show = WrittenBack>
std::string shown(const std::expected<T, E>& r, Show show = {}) {
  if (!r) return r.error().display();
  return std::string(show(*r));
}

// "ok", or the failure's display text: for cases that only ask whether a
// text reads, or look at the value apart.
template <class T, class E>
std::string ok_or_failure(const std::expected<T, E>& r) {
  return r ? "ok" : r.error().display();
}

// The record read from `input`, written back compactly, or the failure.
template <class T, From source = From::text>
std::string read(std::string_view input) {
  return shown(read_from<T>(source, input));
}

// What a reading gave, keeping whether it read: for values shown as text
// that could pass for a failure's (a message, a rendering).
struct Outcome {
  bool ok = false;
  std::string text;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

inline void PrintTo(const Outcome& o, std::ostream* os) { *os << (o.ok ? "value " : "failure ") << o.text; }

inline Outcome value(std::string_view text) { return {true, std::string(text)}; }
inline Outcome failure(std::string_view text) { return {false, std::string(text)}; }

template <class T, class E, class Show = WrittenBack>
Outcome outcome(const std::expected<T, E>& r, Show show = {}) {
  if (!r) return failure(r.error().display());
  return value(show(*r));
}

template <class T, From source = From::text>
Outcome read_outcome(std::string_view input) {
  return outcome(read_from<T>(source, input));
}

// The value `text` must read as by `reader` (a record's own reader); a
// failure fails the test with the reader's message and gives the default
// value.
template <class Reader>
auto read_ok(Reader reader, std::string_view text) {
  auto r = reader(text);
  if (!r) ADD_FAILURE() << "reading " << text << ": " << r.error().display();
  return r.value_or(typename decltype(r)::value_type{});
}

}  // namespace reading
