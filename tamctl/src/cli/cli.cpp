#include "cli/cli.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "cli/binding.hpp"
#include "cli/help.hpp"

namespace tamctl::cli {

namespace {

// The four top-level options, declared as a subcommand's arguments are.
ArgumentBuilder<Cli> top_level_options() {
  ArgumentBuilder<Cli> b;
  b.option("root", &Cli::root).global().help("Override data directory");
  b.flag("dev", &Cli::dev).global().help("Enable dev diagnostics mode");
  // The flag can only confirm its default, so `json` is true in every parse.
  b.flag("json", &Cli::json).global().default_value("true").help("Output raw JSON conforming to core-api.md");
  // Accepted only before the subcommand. Another launcher generation starts
  // its owner with "--owner-daemon"; this build answers to it as well.
  b.flag("daemon", &Cli::daemon).hidden_long_name("--owner-daemon").help("Run as long-lived owner daemon");
  return b;
}

ProgramSpec program_without_subcommands() {
  ProgramSpec program;
  program.name = "tamctl";
  program.about = "Headless CLI harness for Tamsel Games Launcher";
  program.options = top_level_options().args();
  return program;
}

ParseError extraction_error(ParseErrorKind kind, std::string message) {
  ProgramSpec program = program_without_subcommands();
  std::string rendered = render_error(message, usage_line(program, nullptr));
  return ParseError{kind, std::move(message), std::move(rendered)};
}

}  // namespace

namespace {
// The definitions of the subcommands whose canonical name `wanted` keeps,
// in the order of `CliCommand` and of the help listing.
template <class... Cs, class Wanted>
std::vector<SubcommandEntry> definitions_of(std::variant<Cs...>*, Wanted wanted) {
  std::vector<SubcommandEntry> table;
  ((wanted(Cs::name) ? table.push_back(Cs::definition()) : void()), ...);
  return table;
}
}  // namespace

std::vector<SubcommandEntry> subcommand_table() {
  return definitions_of(static_cast<CliCommand*>(nullptr), [](std::string_view) { return true; });
}

namespace {

ProgramSpec definition_of(const std::vector<SubcommandEntry>& table) {
  ProgramSpec program = program_without_subcommands();
  for (const auto& entry : table) program.subcommands.push_back(entry.spec);
  return program;
}

std::expected<CliCommand, ParseError> command_from_matches(const std::vector<SubcommandEntry>& table,
                                                           const ParsedLine& line) {
  if (line.subcommand.empty()) {
    return std::unexpected(
        extraction_error(ParseErrorKind::missing_subcommand, "a subcommand is required but one was not provided"));
  }
  for (const SubcommandEntry& entry : table) {
    if (entry.spec.name != line.subcommand) continue;
    auto command = entry.extract(line.sub);
    if (!command) {
      return std::unexpected(extraction_error(ParseErrorKind::missing_required_argument, command.error()));
    }
    return std::move(*command);
  }
  return std::unexpected(extraction_error(ParseErrorKind::invalid_subcommand,
                                          fmt::format("the subcommand '{}' wasn't recognized", line.subcommand)));
}

}  // namespace

std::expected<CliCommand, ParseError> cli_command_from_matches(const ParsedLine& line) {
  return command_from_matches(subcommand_table(), line);
}

namespace {

// The parse and extraction of `args` against the subcommands of `table`.
std::expected<Cli, ParseError> cli_from_table(std::span<const std::string> args,
                                              const std::vector<SubcommandEntry>& table) {
  ProgramSpec program = definition_of(table);
  auto line = parse_command_line(program, args);
  if (!line) return std::unexpected(std::move(line.error()));

  auto cli = top_level_options().extractor()(line->top);
  if (!cli) return std::unexpected(extraction_error(ParseErrorKind::missing_required_argument, cli.error()));
  if (!line->subcommand.empty()) {
    auto command = command_from_matches(table, *line);
    if (!command) return std::unexpected(std::move(command.error()));
    cli->command = std::move(*command);
  }
  return std::move(*cli);
}

}  // namespace

std::expected<Cli, ParseError> cli_from_matches(std::span<const std::string> args) {
  // Every command pays for building the definitions it parses against, so
  // a line is first parsed against only the subcommands it names. The
  // parser looks at the list of subcommands for one thing alone: the
  // subcommand a word names, by its name or a hidden alias, and no word
  // names two of them. So a line that parses against that part of the list
  // parses the same against all of it; every other line (an alias, a
  // mistake, a request for help) is parsed again against the whole table,
  // whose texts the user then sees.
  // Usually just the one subcommand the line names.
  const std::vector<SubcommandEntry> named =
      definitions_of(static_cast<CliCommand*>(nullptr),
                     [args](std::string_view name) { return std::ranges::find(args, name) != args.end(); });
  if (!named.empty()) {
    if (auto cli = cli_from_table(args, named)) return cli;
  }
  return cli_from_table(args, subcommand_table());
}

std::string_view canonical_name(const CliCommand& command) {
  return std::visit([](const auto& c) { return std::decay_t<decltype(c)>::name; }, command);
}

CommandRole role_of(const CliCommand& command) {
  return std::visit([](const auto& c) { return std::decay_t<decltype(c)>::command_role; }, command);
}

std::variant<ClientCommand, OperatorTool> by_role(CliCommand command) {
  return std::visit(
      [](auto& c) -> std::variant<ClientCommand, OperatorTool> {
        using C = std::decay_t<decltype(c)>;
        if constexpr (C::command_role == CommandRole::operator_tool) {
          return OperatorTool(std::move(c));
        } else {
          return ClientCommand(std::move(c));
        }
      },
      command);
}

}  // namespace tamctl::cli
