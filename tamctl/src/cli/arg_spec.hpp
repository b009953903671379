#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The definitions the command-line parser works from. A definition says
// what an argument is; the parser (parser.hpp) enforces exactly what is
// written here and nothing more.
namespace tamctl::cli {

// How an argument's value text is converted and checked.
enum class ValueType {
  text,   // any valid UTF-8, the empty text included
  path,   // any bytes but not empty
  u64,    // decimal, optional '+', 0..=2^64-1
  u32,    // decimal with an optional sign, 0..=2^32-1
  size,   // as u64 (a machine word on the target)
  truth,  // exactly "true" or "false"
};

enum class ArgShape {
  flag,        // --name; no value; at most once
  option,      // --name <VALUE>; at most once
  list,        // --name <VALUE>; repeatable, values kept in order
  positional,  // filled by position
  trailing,    // every value after the end-of-options marker "--"
};

struct ArgSpec {
  std::string id;  // snake_case; names the field that receives the value
  ArgShape shape = ArgShape::option;
  ValueType type = ValueType::text;
  bool required = false;
  std::optional<std::string> default_value;
  std::optional<std::string> help;
  std::vector<std::string> requires_ids;       // each must be present when this one is
  std::vector<std::string> conflicts_ids;      // none may be present with this one
  bool global = false;                         // top level only: also accepted after the subcommand
  std::vector<std::string> hidden_long_names;  // also accepted ("--owner-daemon"), never shown

  [[nodiscard]] bool is_positional() const { return shape == ArgShape::positional || shape == ArgShape::trailing; }
  // "--operation-id" for the id "operation_id".
  [[nodiscard]] std::string long_name() const;
  // Whether `word` ("--name") names this option: its long name or a hidden one.
  [[nodiscard]] bool answers_to(std::string_view word) const;
  // "OPERATION_ID".
  [[nodiscard]] std::string value_name() const;
  // As help and messages show it: "--game <GAME>", "--force",
  // "<INSTANCE_ID>", "[EXTRA_ARGS]...".
  [[nodiscard]] std::string display() const;
};

struct CommandSpec {
  std::string name;                         // canonical name
  std::vector<std::string> hidden_aliases;  // accepted, never shown
  std::optional<std::string> about;
  std::vector<ArgSpec> args;

  [[nodiscard]] bool answers_to(std::string_view word) const;
  [[nodiscard]] const ArgSpec* find(std::string_view id) const;
};

struct ProgramSpec {
  std::string name;
  std::string about;
  std::vector<ArgSpec> options;  // top-level options
  std::vector<CommandSpec> subcommands;
};

}  // namespace tamctl::cli
