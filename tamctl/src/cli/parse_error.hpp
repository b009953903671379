#pragma once
#include <string>

namespace tamctl::cli {

// Every way a command line can fail to become a `Cli`. A help request is
// one of them: it ends the program the same way (text on standard error,
// exit code 2).
enum class ParseErrorKind {
  display_help,
  unknown_argument,           // an option or value that nothing accepts
  invalid_subcommand,         // a word that names no subcommand
  missing_subcommand,         // extraction found no subcommand
  missing_required_argument,  // a required argument is absent
  missing_dependency,         // an argument given without one it requires
  argument_conflict,          // two arguments that exclude each other
  missing_value,              // an option written without its value
  unexpected_value,           // a value attached to a flag
  argument_given_twice,       // a single-value option or flag repeated
  invalid_value,              // a value its converter rejects
  invalid_utf8,               // a text value that is not UTF-8
};

struct ParseError {
  ParseErrorKind kind;
  // One line, e.g. "unexpected argument '--daemon' found".
  std::string message;
  // What the program prints (without the final line break): the generated
  // help for `display_help`, else the message with the usage line.
  std::string rendered;
};

// The printed form of an error raised in the context of `usage`.
[[nodiscard]] inline std::string render_error(const std::string& message, const std::string& usage) {
  return "error: " + message + "\n\nUsage: " + usage + "\n\nFor more information, try '--help'.";
}

}  // namespace tamctl::cli
