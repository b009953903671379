// The owner's decoding of request params: every command's decoder, and the
// validation before admission, on any params value. What decodes must
// decode again to the same record from both of its written forms (keyed
// and positional); where the input and its other form both decode, they
// give the same record; a second decoding gives what the first gave; the
// validation refuses exactly what decoding refuses, with the same error.
//
// The first byte chooses the command, counting modulo 21 from 'a' in the
// order of the command table, taking only the commands with params:
// 'a' launch, 'b' get_news, 'c' dev.watch, 'd' fetch_news, 'e' set_settings,
// 'f' verify_files, 'g' check_updates, 'h' stop_instance, 'i' get_important,
// 'j' install_update, 'k' focus_instance, 'l' list_instances,
// 'm' migrate_existing, 'n' cancel_operation, 'o' self_update_check,
// 'p' apply_self_update, 'q' dev.verify_manifest, 'r' dev.resolve_runtime,
// 's' dev.validate_catalog, 't' self_update_health_ping, 'u' subscribe.
// The params text follows it; no text at all stands for a request line
// without params (null). A seed is named after the record it decodes to.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "api/request_decoding.hpp"
#include "api/request_validation.hpp"
#include "command_table/command_visit.hpp"
#include "json/json.hpp"
#include "protocol/settings_validation.hpp"
#include "seed_report.hpp"
#include "support/record_forms.hpp"

namespace {

namespace api = launcher_core::api;
namespace j = launcher_core::json;
namespace p = launcher_core::protocol;

// The refusal is the reader's own failure, shown whole: a value read from
// a parsed tree has no place in a text to add.
template <class C>
void check_refusal(const j::Value& params, const p::CoreError& error) {
  const auto* invalid = error.get_if<p::CoreError::InvalidArgument>();
  if (!invalid || invalid->command != C::name) std::abort();
  const auto read = j::from_value<typename C::Request>(params);
  if (read || read.error().position) std::abort();
  if (invalid->message != std::string(C::refusal_prefix) + read.error().display()) std::abort();
}

// The validation hands on the record that decoding gives.
template <class C>
void check_validation(const j::Value& params, const auto& decoded) {
  auto validated = api::validate_request_params(*api::find_command(C::name), params);
  if (!decoded) {
    if (validated || !(validated.error() == decoded.error())) std::abort();
    return;
  }
  if constexpr (std::is_same_v<typename C::Request, p::SetSettingsRequest>) {
    const auto bounds = p::validate_settings_patch(*decoded);
    if (bounds.has_value() != validated.has_value()) std::abort();
    if (!bounds && !(bounds.error() == validated.error())) std::abort();
  } else {
    if (!validated) std::abort();
  }
  if (validated && !(validated->template record<C>() == *decoded)) std::abort();
}

// Decodes `other` where it stands for the same request as the decoded
// input; when it decodes too, it must give the same record.
template <class C>
void check_same_when_both_decode(const j::Value& other, const typename C::Request& record) {
  const auto again = api::decode_params<C>(other);
  if (again && !(*again == record)) std::abort();
}

template <class C>
void check_command(const j::Value& params) {
  using R = typename C::Request;
  const auto decoded = api::decode_params<C>(params);
  const auto twice = api::decode_params<C>(params);
  if (decoded.has_value() != twice.has_value()) std::abort();
  if (decoded ? !(*decoded == *twice) : !(decoded.error() == twice.error())) std::abort();
  check_validation<C>(params, decoded);
  if (!decoded) {
    check_refusal<C>(params, decoded.error());
    return;
  }
  fuzz_seed::accepted(j::Codec<R>::desc.name);

  // The record's own two forms always decode, to the record itself.
  const auto keyed = api::decode_params<C>(j::to_value(*decoded));
  const auto positional = api::decode_params<C>(record_forms::positional_value(*decoded));
  if (!keyed || !(*keyed == *decoded)) std::abort();
  if (!positional || !(*positional == *decoded)) std::abort();

  if (const j::Object* object = params.if_object())
    check_same_when_both_decode<C>(record_forms::positional_from_keyed<R>(*object), *decoded);
  if (const j::Array* array = params.if_array())
    check_same_when_both_decode<C>(record_forms::keyed_from_positional<R>(*array), *decoded);
}

using Check = void (*)(const j::Value&);

std::vector<Check> make_checks() {
  std::vector<Check> checks;
  api::KnownCommands::for_each([&]<class C>(C) {
    if constexpr (api::TakesParams<C>) checks.push_back(&check_command<C>);
  });
  return checks;
}

const std::vector<Check>& checks() {
  static const std::vector<Check> all = make_checks();
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  j::Value params;
  if (!text.empty()) {
    auto parsed = j::from_text<j::Value>(text);
    if (!parsed) return 0;
    params = std::move(*parsed);
  }
  const auto& all = checks();
  all[static_cast<std::uint8_t>(data[0] - 'a') % all.size()](params);
  return 0;
}
