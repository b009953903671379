#pragma once
#include <cstddef>
#include <expected>
#include <optional>
#include <string>

namespace launcher_core::json {

// Where in a JSON text reading stopped: line counted from 1, column the
// number of bytes of that line consumed so far (0 before the first byte).
struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

// What a reader expected, formed only when a failure names it: "a string",
// "struct GameSummary", "struct GameSummary with 3 elements".
struct Expecting {
  std::string_view text;
  std::string_view name = {};
  std::size_t elements = 0;  // nonzero: the array-form text of a record
  bool record = false;

  Expecting(std::string_view t) : text(t) {}
  Expecting(const char* t) : text(t) {}
  static Expecting record_named(std::string_view name) {
    Expecting e("struct ");
    e.name = name;
    e.record = true;
    return e;
  }
  static Expecting record_array(std::string_view name, std::size_t fields) {
    Expecting e = record_named(name);
    e.elements = fields;
    return e;
  }
  std::string str() const;
};

// One reader or writer failure. Failures found while reading text carry
// the position at which reading stopped; failures found in an already
// parsed value carry none.
struct Error {
  std::string message;
  std::optional<Position> position;

  // The message as the rest of the system shows it:
  // "<message> at line L column C" when a position is known.
  std::string display() const;
};

// True for a failure of JSON text that ended inside a value, a string, an
// array or an object (the reader's "EOF while parsing ..." messages): text
// that may have been cut short rather than written wrong. Every other
// failure of the reader is a fault of the text itself.
[[nodiscard]] bool is_truncation(const Error& e);

using Status = std::expected<void, Error>;

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error{std::move(message), std::nullopt});
}

// The expected-names list used by "unknown field" and "unknown variant":
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
template <class Range>
std::string one_of(const Range& names) {
  std::string out;
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& n : names) ++count;
  if (count == 0) return "there are no fields";
  std::size_t i = 0;
  if (count > 2) out += "one of ";
  for (const auto& n : names) {
    if (i > 0) out += count == 2 ? " or " : ", ";
    out += '`';
    out.append(std::string_view(n));
    out += '`';
    ++i;
  }
  return out;
}

// Message builders, so every template of the reader is spelled once.
std::string msg_invalid_type(std::string_view found, const Expecting& expected);
std::string msg_invalid_value(std::string_view found, const Expecting& expected);
std::string msg_invalid_length(std::size_t length, const Expecting& expected);
std::string msg_missing_field(std::string_view key);
std::string msg_duplicate_field(std::string_view key);
std::string msg_unknown_field(std::string_view key, std::string_view expected_list);
std::string msg_unknown_variant(std::string_view word, std::string_view expected_list);

}  // namespace launcher_core::json
