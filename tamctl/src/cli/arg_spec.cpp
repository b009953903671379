/*
 * Derives an argument's shown names from its snake_case id, and matches typed words against
 * options and subcommands, hidden names included.
 */
#include "cli/arg_spec.hpp"

#include <algorithm>

namespace tamctl::cli {

std::string ArgSpec::long_name() const {
  std::string out = "--" + id;
  // Only underscores change; letter case is kept.
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

bool ArgSpec::answers_to(std::string_view word) const {
  if (word == long_name()) return true;
  return std::find(hidden_long_names.begin(), hidden_long_names.end(), word) != hidden_long_names.end();
}

std::string ArgSpec::value_name() const {
  std::string out = id;
  for (char& c : out) {
    // Only ASCII a–z change, so the result does not depend on the locale; '_' and digits pass
    // through unchanged.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string ArgSpec::display() const {
  switch (shape) {
    case ArgShape::flag:
      return long_name();
    case ArgShape::option:
    case ArgShape::list:
      return long_name() + " <" + value_name() + ">";
    case ArgShape::positional:
      // A required positional shows in angle brackets and an optional one in square brackets.
      return required ? "<" + value_name() + ">" : "[" + value_name() + "]";
    case ArgShape::trailing:
      return "[" + value_name() + "]...";
  }
  // Reached only for a shape outside the enumerators; the raw id is shown.
  return id;
}

bool CommandSpec::answers_to(std::string_view word) const {
  if (word == name) return true;
  return std::find(hidden_aliases.begin(), hidden_aliases.end(), word) != hidden_aliases.end();
}

// Returns the first argument with that id, or null when none has it.
const ArgSpec* CommandSpec::find(std::string_view id) const {
  for (const auto& arg : args) {
    if (arg.id == id) return &arg;
  }
  return nullptr;
}

}  // namespace tamctl::cli
