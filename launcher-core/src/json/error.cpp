/*
 * Formats reader failures. Error::display adds the place where reading stopped, Expecting::str
 * names what was wanted, and the msg_ builders spell each failure once, so every codec words its
 * messages alike.
 */
#include "json/error.hpp"

#include <fmt/format.h>

namespace launcher_core::json {

std::string Error::display() const {
  if (!position) return message;
  return fmt::format("{} at line {} column {}", message, position->line, position->column);
}

// The reader spells every end-of-input failure with this one prefix.
bool is_truncation(const Error& e) { return std::string_view(e.message).starts_with("EOF while parsing "); }

// A plain expectation prints its text as given. A record prints "struct Name", and its array form
// adds the count with a plural, e.g. elements 1 gives "struct GameSummary with 1 element".
std::string Expecting::str() const {
  if (!record) return std::string(text);
  if (elements == 0) return fmt::format("struct {}", name);
  return fmt::format("struct {} with {} element{}", name, elements, elements == 1 ? "" : "s");
}

std::string msg_invalid_type(std::string_view found, const Expecting& expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected.str());
}
std::string msg_invalid_value(std::string_view found, const Expecting& expected) {
  return fmt::format("invalid value: {}, expected {}", found, expected.str());
}
std::string msg_invalid_length(std::size_t length, const Expecting& expected) {
  return fmt::format("invalid length {}, expected {}", length, expected.str());
}
std::string msg_missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }
std::string msg_duplicate_field(std::string_view key) { return fmt::format("duplicate field `{}`", key); }
// expected_list is already formatted, e.g. by one_of as "`a` or `b`".
std::string msg_unknown_field(std::string_view key, std::string_view expected_list) {
  return fmt::format("unknown field `{}`, expected {}", key, expected_list);
}
std::string msg_unknown_variant(std::string_view word, std::string_view expected_list) {
  return fmt::format("unknown variant `{}`, expected {}", word, expected_list);
}

}  // namespace launcher_core::json
