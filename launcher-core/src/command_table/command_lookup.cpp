/*
 * Turns the compile-time command list into a constant array of rows, one per command in list
 * order, so that a request's name can be looked up at run time. find_command first turns away
 * names outside the length range of all names, then compares the name against each row in turn. A
 * compile-time check that no two rows share a name makes the first match the only one.
 */
#include "command_table/command_lookup.hpp"

#include <fmt/format.h>

#include <array>
#include <string>

#include "command_table/command_table.hpp"

namespace launcher_core::command_table {

namespace {

template <class C>
constexpr CommandRow row_of(std::size_t index) {
  return CommandRow{index,
                    C::name,
                    C::runs,
                    C::availability,
                    C::retry_safe_read,
                    C::answer,
                    C::long_running,
                    C::operation_id_in_params};
}

template <class... Cs>
constexpr auto rows_of(CommandList<Cs...>) {
  std::size_t index = 0;
  // Braced-list elements are evaluated left to right, so the rows get 0, 1, 2, ... in list order.
  // These are the same places `index_of` gives, which `is_row_of` and `visit_command` rely on.
  return std::array<CommandRow, sizeof...(Cs)>{row_of<Cs>(index++)...};
}

constexpr auto kRows = rows_of(KnownCommands{});

constexpr std::size_t shortest_name() {
  std::size_t n = kRows[0].name.size();
  for (const auto& row : kRows) n = row.name.size() < n ? row.name.size() : n;
  return n;
}

constexpr std::size_t longest_name() {
  std::size_t n = 0;
  for (const auto& row : kRows) n = row.name.size() > n ? row.name.size() : n;
  return n;
}

// A request line may carry any text as its command; one that no name can
// match by its length alone is turned away before any comparison.
constexpr std::size_t kShortest = shortest_name();
constexpr std::size_t kLongest = longest_name();

constexpr bool names_are_unique() {
  for (std::size_t i = 0; i < kRows.size(); ++i)
    for (std::size_t j = i + 1; j < kRows.size(); ++j)
      if (kRows[i].name == kRows[j].name) return false;
  return true;
}
static_assert(names_are_unique(), "two commands of the table share a name");

}  // namespace

std::optional<CommandRow> find_command(std::string_view name) {
  // With the listed names the range runs from 6 ("launch") to 29 ("self_update_activation_status")
  // bytes, so a 3-byte "get" stops here.
  if (name.size() < kShortest || name.size() > kLongest) return std::nullopt;
  for (const auto& row : kRows)
    if (row.name == name) return row;
  return std::nullopt;
}

protocol::CoreError unknown_command(std::string_view name) {
  return protocol::CoreError::InvalidArgument{std::string(name), fmt::format("Unknown command: {}", name)};
}

}  // namespace launcher_core::command_table
