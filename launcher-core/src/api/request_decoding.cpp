#include "api/request_decoding.hpp"

#include <string>
#include <tuple>
#include <utility>

#include "command_table/command_visit.hpp"
#include "json/json.hpp"

// Every decoder is the same routine over a different record: the record's
// reader comes from its description, compiled once in its protocol family's
// .cpp, so this file only adds the choice of form and the error.
namespace launcher_core::api {

namespace {

// Null, and an object without members, stand for a request without
// arguments where the command allows it.
bool stands_for_no_arguments(const json::Value& params) {
  if (params.is_null()) return true;
  const json::Object* object = params.if_object();
  return object != nullptr && object->empty();
}

}  // namespace

template <TakesParams Command>
std::expected<typename Command::Request, protocol::CoreError> decode_params(const json::Value& params) {
  using Request = typename Command::Request;
  if constexpr (Command::empty == EmptyParams::absent) {
    if (stands_for_no_arguments(params)) return Request{};
  }
  auto record = json::from_value<Request>(params);
  if (!record) {
    // A value read from a parsed tree has no place in any text, so the
    // reader's message is the whole refusal.
    std::string message(Command::refusal_prefix);
    message += record.error().message;
    return std::unexpected(protocol::CoreError::InvalidArgument{std::string(Command::name), std::move(message)});
  }
  return std::move(*record);
}

namespace {

// The decoder of `C`, when it takes params.
template <class C>
constexpr auto decoders_of() {
  if constexpr (TakesParams<C>) {
    return std::tuple{&decode_params<C>};
  } else {
    return std::tuple{};
  }
}

template <class... Cs>
constexpr auto decoders_of(CommandList<Cs...>) {
  return std::tuple_cat(decoders_of<Cs>()...);
}

// The decoders of every command of the table that takes params, compiled
// here once: naming them in a table the compiler must keep instantiates
// them in this file, and the other files call them by their declaration.
[[gnu::used]] constexpr auto kDecoders = decoders_of(KnownCommands{});

}  // namespace

}  // namespace launcher_core::api
