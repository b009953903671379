/*
 * Fills each dispatched command's slot with its bound handler; a command whose handler_of is still
 * null stops the build.
 */
#include "api/handler_table.hpp"

#include <type_traits>

namespace launcher_core::api {

CommandHandlers::CommandHandlers() {
  DispatchedCommands::for_each([this]<class C>(C) {
    static_assert(!std::is_null_pointer_v<decltype(handler_of<C>)>,
                  "a dispatched command needs its handler bound beside its declaration (handlers.hpp)");
    replace<C>(handler_of<C>);
  });
}

}  // namespace launcher_core::api
