#pragma once
#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>

#include "command_table/command_lookup.hpp"
#include "command_table/command_table.hpp"

// Going from a row found by name back to the command's type.
namespace launcher_core::command_table {

namespace detail {
template <class... Cs, class F>
decltype(auto) visit_in(CommandList<Cs...>, std::size_t index, F&& f) {
  using R = std::common_type_t<std::invoke_result_t<F&, Cs>...>;
  std::size_t at = 0;
  if constexpr (std::is_void_v<R>) {
    ((at++ == index ? f(Cs{}) : void()), ...);
  } else {
    std::optional<R> out;
    ((at++ == index ? (void)out.emplace(f(Cs{})) : void()), ...);
    return R(std::move(*out));
  }
}
}  // namespace detail

// Whether `row` is the row of command `C`.
template <class C>
[[nodiscard]] constexpr bool is_row_of(const CommandRow& row) {
  return row.index == KnownCommands::index_of<C>;
}

// Calls `f(C{})` with the type of the command of `row`; every call of `f`
// must return the same type (or one they all convert to).
template <class F>
decltype(auto) visit_command(const CommandRow& row, F&& f) {
  return detail::visit_in(KnownCommands{}, row.index, f);
}

}  // namespace launcher_core::command_table
