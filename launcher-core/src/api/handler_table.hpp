#pragma once
#include <functional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "api/handlers.hpp"
#include "api/request_decoding.hpp"

// The handler column of the command table: for each dispatched command,
// the function the owner calls. It lives beside the table rather than in
// it because the client reads the table too and knows nothing of handlers.
//
// The owner's dispatch reads a `CommandHandlers`; by default it holds the
// handlers of handlers.hpp, and a test replaces single entries with
// doubles of the same signature:
//
//   CommandHandlers handlers;
//   handlers.replace<ListGames>([](CommandContext&) -> HandlerResult<ListGamesResponse> { return {}; });
namespace launcher_core::api {

// The signature of a command's handler: (context) for commands without
// params, (context, request) for the others; the health ping answers a
// verdict, every other handler its response or a `CoreError`.
template <class C>
struct HandlerSignature {
  using type = HandlerResult<typename C::Response>(CommandContext&, typename C::Request);
};
template <class C>
requires(!TakesParams<C>) struct HandlerSignature<C> {
  using type = HandlerResult<typename C::Response>(CommandContext&);
};
template <>
struct HandlerSignature<SelfUpdateHealthPing> {
  using type = PingVerdict(CommandContext&, protocol::HealthPing);
};

template <class C>
using HandlerFunction = std::function<typename HandlerSignature<C>::type>;

namespace detail {
template <class List>
struct HandlerTuple;
template <class... Cs>
struct HandlerTuple<CommandList<Cs...>> {
  using type = std::tuple<HandlerFunction<Cs>...>;
};
}  // namespace detail

class CommandHandlers {
 public:
  // Every command's own handler (handlers.hpp).
  CommandHandlers();

  template <class C>
  [[nodiscard]] const HandlerFunction<C>& get() const {
    return std::get<index<C>()>(handlers_);
  }

  template <class C>
  void replace(HandlerFunction<C> handler) {
    std::get<index<C>()>(handlers_) = std::move(handler);
  }

 private:
  template <class C>
  static constexpr std::size_t index() {
    constexpr std::size_t i = DispatchedCommands::index_of<C>;
    static_assert(i < DispatchedCommands::size, "not a dispatched command");
    return i;
  }

  typename detail::HandlerTuple<DispatchedCommands>::type handlers_;
};

}  // namespace launcher_core::api
