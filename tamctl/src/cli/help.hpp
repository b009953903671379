#pragma once
#include <string>

#include "cli/arg_spec.hpp"

// Generated help and usage text. Hidden aliases never appear; commands and
// arguments are listed in definition order.
namespace tamctl::cli {

// "tamctl [OPTIONS] [COMMAND]" for the program (`command` null), or e.g.
// "tamctl launch [OPTIONS] --game <GAME> [-- <EXTRA_ARGS>...]".
[[nodiscard]] std::string usage_line(const ProgramSpec& program, const CommandSpec* command);

// The full help of the program or of one subcommand, without a final line
// break.
[[nodiscard]] std::string render_help(const ProgramSpec& program, const CommandSpec* command);

}  // namespace tamctl::cli
