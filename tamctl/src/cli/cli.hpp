#pragma once
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "cli/binding.hpp"
#include "cli/commands.hpp"
#include "cli/parse_error.hpp"
#include "cli/parser.hpp"

// The command line of tamctl: the top-level options, the table of the 28
// subcommands, and the conversion of a parse into `Cli`.
namespace tamctl::cli {

// The 28 subcommands with their extractors, in definition order. Built
// afresh on every call; holds no state.
[[nodiscard]] std::vector<SubcommandEntry> subcommand_table();

// Parses the whole argument list (the first element is the program path).
// Help requests and every rejection come back as the error value, ready to
// print; nothing is printed here.
[[nodiscard]] std::expected<Cli, ParseError> cli_from_matches(std::span<const std::string> args);

// Reads the chosen subcommand's record out of a parse. Fails only when the
// definitions and the extraction disagree; the messages are rendered with
// the top-level usage.
[[nodiscard]] std::expected<CliCommand, ParseError> cli_command_from_matches(const ParsedLine& line);

}  // namespace tamctl::cli
