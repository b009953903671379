#include "api/request_decoding.hpp"

#include <string>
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

// `Params` is a const value, read by copying, or one the record may take
// its strings from.
template <class Command, class Params>
std::expected<typename Command::Request, protocol::CoreError> decode(Params&& params) {
  using Request = typename Command::Request;
  if constexpr (Command::empty == EmptyParams::absent) {
    if (stands_for_no_arguments(params)) return Request{};
  }
  auto record = json::from_value<Request>(std::forward<Params>(params));
  if (!record) {
    // A value read from a parsed tree has no place in any text, so the
    // reader's message is the whole refusal.
    std::string message(Command::refusal_prefix);
    message += record.error().message;
    return std::unexpected(protocol::CoreError::InvalidArgument{std::string(Command::name), std::move(message)});
  }
  return std::move(*record);
}

}  // namespace

template <TakesParams Command>
std::expected<typename Command::Request, protocol::CoreError> decode_params(const json::Value& params) {
  return decode<Command>(params);
}

template <TakesParams Command>
std::expected<typename Command::Request, protocol::CoreError> decode_params(json::Value&& params) {
  return decode<Command>(std::move(params));
}

// The decoders of every command that takes params, compiled here once.
#define LC_API_DECODER(C)                                                                              \
  template std::expected<C::Request, protocol::CoreError> decode_params<C>(const json::Value& params); \
  template std::expected<C::Request, protocol::CoreError> decode_params<C>(json::Value && params)
LC_API_DECODER(Launch);
LC_API_DECODER(GetNews);
LC_API_DECODER(DevWatch);
LC_API_DECODER(FetchNews);
LC_API_DECODER(SetSettings);
LC_API_DECODER(VerifyFiles);
LC_API_DECODER(CheckUpdates);
LC_API_DECODER(StopInstance);
LC_API_DECODER(GetImportant);
LC_API_DECODER(InstallUpdate);
LC_API_DECODER(FocusInstance);
LC_API_DECODER(ListInstances);
LC_API_DECODER(MigrateExisting);
LC_API_DECODER(CancelOperation);
LC_API_DECODER(SelfUpdateCheck);
LC_API_DECODER(ApplySelfUpdate);
LC_API_DECODER(DevVerifyManifest);
LC_API_DECODER(DevResolveRuntime);
LC_API_DECODER(DevValidateCatalog);
LC_API_DECODER(SelfUpdateHealthPing);
LC_API_DECODER(Subscribe);
#undef LC_API_DECODER

namespace {
template <class... Cs>
constexpr std::size_t count_taking_params(CommandList<Cs...>) {
  return (std::size_t{TakesParams<Cs>} + ...);
}
}  // namespace
// A command added to the table with a params record needs its line above.
static_assert(count_taking_params(KnownCommands{}) == 21);

}  // namespace launcher_core::api
