/*
 * Turns the program and command specs into help and usage text. render_help assembles an about
 * paragraph, a usage line from usage_line, and titled sections through append_section. Each
 * section row pairs an argument's display form with describe's text, and --help is always the last
 * option row. For a subcommand, the program's global options follow the command's own options.
 */
#include "cli/help.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace tamctl::cli {

namespace {

using Row = std::pair<std::string, std::string>;  // left column, description

std::string describe(const ArgSpec& arg) {
  std::string text = arg.help.value_or("");
  // A flag's default is its absence; showing it would only add noise.
  if (arg.default_value && arg.shape != ArgShape::flag) {
    if (!text.empty()) text += ' ';
    text += "[default: " + *arg.default_value + "]";
  }
  return text;
}

void append_section(std::string& out, const char* title, const std::vector<Row>& rows) {
  // An empty section, such as Arguments for a command without positionals, prints nothing, not
  // even its title.
  if (rows.empty()) return;
  std::size_t width = 0;
  for (const auto& [left, _] : rows) width = std::max(width, left.size());
  out += "\n\n";
  out += title;
  out += ':';
  for (const auto& [left, right] : rows) {
    out += "\n  " + left;
    // Descriptions start two spaces past the widest left column. With "--game <GAME>" (13
    // characters) and "--help" (6), they get 2 and 9 spaces.
    if (!right.empty()) out += std::string(width - left.size() + 2, ' ') + right;
  }
}

Row help_row() { return {"--help", "Print help"}; }

}  // namespace

std::string usage_line(const ProgramSpec& program, const CommandSpec* command) {
  if (command == nullptr) return program.name + " [OPTIONS] [COMMAND]";
  std::string out = program.name + " " + command->name + " [OPTIONS]";
  for (const auto& arg : command->args) {
    // Required options come first, then positionals and the trailing list in definition order.
    if (arg.required && !arg.is_positional()) out += " " + arg.display();
  }
  for (const auto& arg : command->args) {
    if (arg.shape == ArgShape::positional) out += " " + arg.display();
    if (arg.shape == ArgShape::trailing) out += " [-- <" + arg.value_name() + ">...]";
  }
  return out;
}

std::string render_help(const ProgramSpec& program, const CommandSpec* command) {
  std::string out;
  if (command == nullptr) {
    out = program.about + "\n\nUsage: " + usage_line(program, nullptr);
    std::vector<Row> commands;
    for (const auto& sub : program.subcommands) commands.emplace_back(sub.name, sub.about.value_or(""));
    append_section(out, "Commands", commands);
    std::vector<Row> options;
    for (const auto& arg : program.options) options.emplace_back(arg.display(), describe(arg));
    options.push_back(help_row());
    append_section(out, "Options", options);
    return out;
  }

  if (command->about) out = *command->about + "\n\n";
  out += "Usage: " + usage_line(program, command);
  std::vector<Row> positionals;
  std::vector<Row> options;
  for (const auto& arg : command->args) {
    (arg.is_positional() ? positionals : options).emplace_back(arg.display(), describe(arg));
  }
  for (const auto& arg : program.options) {
    if (arg.global) options.emplace_back(arg.display(), describe(arg));
  }
  options.push_back(help_row());
  append_section(out, "Arguments", positionals);
  append_section(out, "Options", options);
  return out;
}

}  // namespace tamctl::cli
