#pragma once
#include <expected>
#include <utility>
#include <variant>

#include "command_table/command_lookup.hpp"
#include "command_table/command_table.hpp"
#include "json/value.hpp"
#include "protocol/core_error.hpp"

// The check a request passes before it takes an admission slot: its params
// decode, so a malformed request is turned away before it holds anything.
// What it decodes is kept and handed on to dispatch, which decodes nothing
// again.
namespace launcher_core::api {

// The params of one request as its command's record: the request record of
// the command of the row it was decoded for (`NoParams` for a command whose
// params are never looked at), and whether the params came as an object
// (the keyed form) rather than as an array or null.
class DecodedRequest {
 public:
  template <class C>
  [[nodiscard]] static DecodedRequest of(typename C::Request record, bool keyed) {
    return DecodedRequest(Records(std::in_place_index<index<C>()>, std::move(record)), keyed);
  }

  // The record; the request must have been decoded for `C`.
  template <class C>
  [[nodiscard]] typename C::Request& record() {
    return std::get<index<C>()>(records_);
  }

  [[nodiscard]] bool keyed() const { return keyed_; }

 private:
  template <class List>
  struct RecordsOf;
  template <class... Cs>
  struct RecordsOf<command_table::CommandList<Cs...>> {
    using type = std::variant<typename Cs::Request...>;
  };
  // One alternative per row of the table, at the row's index.
  using Records = typename RecordsOf<command_table::KnownCommands>::type;

  template <class C>
  static constexpr std::size_t index() {
    constexpr std::size_t i = command_table::KnownCommands::index_of<C>;
    static_assert(i < command_table::KnownCommands::size, "not a command of the table");
    return i;
  }

  DecodedRequest(Records records, bool keyed) : records_(std::move(records)), keyed_(keyed) {}

  Records records_;
  bool keyed_ = false;
};

// For a command found in the table, in this order:
//   - `snapshot`, `list_games`, `get_settings`,
//     `self_update_activation_status`: success, the params are not looked at;
//   - `set_settings`: decoded, then the patch's bounds are checked (the
//     settings checks' own `InvalidArgument` for "set_settings");
//   - every other command, `subscribe` included: its params decode
//     (`decode_params`), or the decoder's refusal is returned.
// The params are taken exactly as received and left as they are.
[[nodiscard]] std::expected<DecodedRequest, protocol::CoreError> validate_request_params(
    const command_table::CommandRow& row, const json::Value& params);

}  // namespace launcher_core::api
