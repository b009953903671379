#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tamctl::cli {

// The raw result of a parse: for each argument that was given, its values
// in command-line order (a flag records one empty value per occurrence) and
// where it first appeared. Values have already passed their converters.
class Matches {
 public:
  void add(std::string_view id, std::string value, std::size_t position);

  [[nodiscard]] bool contains(std::string_view id) const { return find(id) != nullptr; }
  // Empty when the argument was not given.
  [[nodiscard]] const std::vector<std::string>& values(std::string_view id) const;
  // Index of the first token that gave the argument; only for given ones.
  [[nodiscard]] std::size_t first_position(std::string_view id) const;

 private:
  struct Entry {
    std::string id;
    std::vector<std::string> values;
    std::size_t first_position;
  };
  [[nodiscard]] const Entry* find(std::string_view id) const;

  std::vector<Entry> entries_;
};

// A parsed command line: the top-level options (global ones included,
// wherever they were written) and the chosen subcommand with its own.
struct ParsedLine {
  Matches top;
  std::string subcommand;  // canonical name; empty when none was given
  Matches sub;
};

}  // namespace tamctl::cli
