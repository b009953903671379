#pragma once
#include <expected>
#include <span>
#include <string>

#include "cli/arg_spec.hpp"
#include "cli/matches.hpp"
#include "cli/parse_error.hpp"

namespace tamctl::cli {

// Parses `args` (the first element is the program path and is skipped)
// against `program`. The grammar:
//   - options are long only: "--name value" or "--name=value"; a separate
//     value may not begin with '-' (write "--name=-x" for that), except a
//     negative number given to a numeric option;
//   - a flag takes no value; a single-value option or flag may be given once;
//     list options repeat;
//   - before the subcommand only top-level options are accepted; after it,
//     the subcommand's arguments and the top-level options marked global;
//   - "--" ends the options: later words fill the remaining positional
//     arguments, then the subcommand's trailing list, which nothing else
//     can reach;
//   - "--help" anywhere before "--" asks for the help of the command it
//     follows;
//   - when all words are read: conflicts, then required arguments, then
//     arguments that need another one.
// Values are checked by their converters as they are read.
[[nodiscard]] std::expected<ParsedLine, ParseError> parse_command_line(const ProgramSpec& program,
                                                                       std::span<const std::string> args);

}  // namespace tamctl::cli
