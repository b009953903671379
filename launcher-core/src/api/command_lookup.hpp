#pragma once
#include <cstddef>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "api/commands.hpp"

// Finding a command of the table by the name a request carries, and going
// from the name back to the command's type.
//
//   auto found = find_command(request.command);
//   if (!found) ... unknown
//   visit_command(*found, [&]<class C>(C) { ... C::name, typename C::Request ... });
namespace launcher_core::api {

namespace detail {
template <class List, class C>
struct Appended;
template <class... Cs, class C>
struct Appended<CommandList<Cs...>, C> {
  using type = CommandList<Cs..., C>;
};
}  // namespace detail

// Every command a request may name: the dispatched ones in table order,
// then `subscribe`, which the owner connection answers itself.
using KnownCommands = detail::Appended<DispatchedCommands, Subscribe>::type;

// A command of `KnownCommands`, by its place in that list.
struct FoundCommand {
  std::size_t index;
  std::string_view name;  // the table's spelling (equal to the name looked up)
};

// The command named exactly `name`: whole name, byte for byte, case
// included; a name with a different case or a trailing blank is unknown.
// `subscribe` is found too: whether it may be dispatched is the caller's
// business.
[[nodiscard]] std::optional<FoundCommand> find_command(std::string_view name);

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

// Calls `f(C{})` with the type of the command found; every call of `f`
// must return the same type (or one they all convert to).
template <class F>
decltype(auto) visit_command(const FoundCommand& found, F&& f) {
  return detail::visit_in(KnownCommands{}, found.index, f);
}

}  // namespace launcher_core::api
