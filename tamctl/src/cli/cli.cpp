#include "cli/cli.hpp"

#include <fmt/format.h>

#include "cli/command_definitions.hpp"
#include "cli/help.hpp"

namespace tamctl::cli {

namespace {

using Definition = SubcommandEntry (*)();

// Every subcommand, in the order of `CliCommand` and of the help listing.
constexpr Definition kSubcommands[] = {
    &list_games_command,          &check_updates_command,         &install_update_command,
    &launch_command,              &stop_instance_command,         &focus_instance_command,
    &list_instances_command,      &fetch_news_command,            &get_news_command,
    &get_important_command,       &get_settings_command,          &set_settings_command,
    &verify_files_command,        &migrate_existing_command,      &self_update_check_command,
    &apply_self_update_command,   &cancel_operation_command,      &snapshot_command,
    &subscribe_command,           &dev_validate_catalog_command,  &dev_verify_manifest_command,
    &dev_kms_sign_command,        &dev_keygen_command,            &dev_resolve_runtime_command,
    &dev_watch_command,           &dev_embed_seed_command,        &dev_sign_release_command,
    &dev_publish_production_command,
};
static_assert(std::size(kSubcommands) == std::variant_size_v<CliCommand>);

ArgSpec top_option(std::string id, ArgShape shape, ValueType type, std::string help, bool global) {
  ArgSpec arg;
  arg.id = std::move(id);
  arg.shape = shape;
  arg.type = type;
  arg.help = std::move(help);
  arg.global = global;
  return arg;
}

ProgramSpec program_without_subcommands() {
  ProgramSpec program;
  program.name = "tamctl";
  program.about = "Headless CLI harness for Tamsel Games Launcher";
  program.options.push_back(top_option("root", ArgShape::option, ValueType::path, "Override data directory", true));
  program.options.push_back(top_option("dev", ArgShape::flag, ValueType::text, "Enable dev diagnostics mode", true));
  auto json = top_option("json", ArgShape::flag, ValueType::text, "Output raw JSON conforming to core-api.md", true);
  json.default_value = "true";
  program.options.push_back(std::move(json));
  program.options.push_back(
      top_option("daemon", ArgShape::flag, ValueType::text, "Run as long-lived owner daemon", false));
  return program;
}

ParseError extraction_error(ParseErrorKind kind, std::string message) {
  ProgramSpec program = program_without_subcommands();
  std::string rendered = render_error(message, usage_line(program, nullptr));
  return ParseError{kind, std::move(message), std::move(rendered)};
}

}  // namespace

std::vector<SubcommandEntry> subcommand_table() {
  std::vector<SubcommandEntry> table;
  table.reserve(std::size(kSubcommands));
  for (Definition define : kSubcommands) table.push_back(define());
  return table;
}

ProgramSpec cli_definition() {
  ProgramSpec program = program_without_subcommands();
  for (auto& entry : subcommand_table()) program.subcommands.push_back(std::move(entry.spec));
  return program;
}

std::expected<CliCommand, ParseError> cli_command_from_matches(const ParsedLine& line) {
  if (line.subcommand.empty()) {
    return std::unexpected(extraction_error(ParseErrorKind::missing_subcommand,
                                            "a subcommand is required but one was not provided"));
  }
  for (Definition define : kSubcommands) {
    SubcommandEntry entry = define();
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

std::expected<Cli, ParseError> cli_from_matches(std::span<const std::string> args) {
  ProgramSpec program = cli_definition();
  auto line = parse_command_line(program, args);
  if (!line) return std::unexpected(std::move(line.error()));

  Cli cli;
  if (const auto& root = line->top.values("root"); !root.empty()) cli.root = Path(root.back());
  cli.dev = line->top.contains("dev");
  cli.json = true;  // the flag can only confirm its default
  cli.daemon = line->top.contains("daemon");
  if (!line->subcommand.empty()) {
    auto command = cli_command_from_matches(*line);
    if (!command) return std::unexpected(std::move(command.error()));
    cli.command = std::move(*command);
  }
  return cli;
}

std::string_view canonical_name(const CliCommand& command) {
  return std::visit([](const auto& c) { return std::decay_t<decltype(c)>::name; }, command);
}

CommandRole role_of(const CliCommand& command) {
  return std::visit([](const auto& c) { return std::decay_t<decltype(c)>::command_role; }, command);
}

}  // namespace tamctl::cli
