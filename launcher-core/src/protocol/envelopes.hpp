#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "json/json.hpp"
#include "protocol/core_error.hpp"
#include "protocol/core_error_json.hpp"

// The request line a client sends after the handshake, and the response
// line the owner answers with. Both are one compact JSON object; the
// transport appends the line feed.
namespace launcher_core::protocol {

// Client to owner: {"auth_token","operation_id","command","params"}.
struct IpcRequest {
  std::string auth_token;
  std::optional<std::string> operation_id;  // written null when absent
  std::string command;
  // The command's params, decoded by the owner per command. A line
  // without them reads as null; a command without params sends `{}`.
  json::Value params;
  friend bool operator==(const IpcRequest&, const IpcRequest&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<IpcRequest>) {
  using R = IpcRequest;
  return json::record<R>("IpcRequest", json::field("auth_token", &R::auth_token),
                         json::field("operation_id", &R::operation_id).defaulted(), json::field("command", &R::command),
                         json::field("params", &R::params).defaulted());
}
// clang-format on

// A request with the params a command without parameters sends.
inline IpcRequest make_ipc_request(std::string auth_token, std::optional<std::string> operation_id, std::string command,
                                   json::Value params = json::Value(json::Object{})) {
  return IpcRequest{std::move(auth_token), std::move(operation_id), std::move(command), std::move(params)};
}

// Owner to client: the answer to one request. `T` is the payload type the
// reader expects (a command's response record, or `json::Value`). The
// owner writes `success` with `data` for a result and with `error` for a
// failure, `operation_id` when it handled the request under one; absent
// members are left out. The reader takes null and a missing member alike
// and never checks `success` against `data` or `error`: its callers do.
template <class T>
struct ResponseEnvelope {
  bool success = false;
  std::optional<std::string> operation_id;
  std::optional<T> data;
  std::optional<CoreError> error;
  friend bool operator==(const ResponseEnvelope&, const ResponseEnvelope&) = default;
};

// clang-format off
template <class T>
constexpr auto json_record(json::Tag<ResponseEnvelope<T>>) {
  using R = ResponseEnvelope<T>;
  return json::record<R>("ResponseEnvelope", json::field("success", &R::success),
                         json::field("operation_id", &R::operation_id).omitted_when_absent(),
                         json::field("data", &R::data).omitted_when_absent(),
                         json::field("error", &R::error).omitted_when_absent());
}
// clang-format on

// The payload of an envelope that carries none: a present `data` is
// written as null.
struct NoPayload {
  friend bool operator==(const NoPayload&, const NoPayload&) = default;
};

inline ResponseEnvelope<json::Value> success_response(std::optional<std::string> operation_id, json::Value data) {
  return {true, std::move(operation_id), std::move(data), std::nullopt};
}

inline ResponseEnvelope<NoPayload> failure_response(std::optional<std::string> operation_id, CoreError error) {
  return {false, std::move(operation_id), std::nullopt, std::move(error)};
}

// Writers append the compact object to `out`.
void serialize_ipc_request_json(const IpcRequest& request, std::string& out);
void serialize_response_envelope_json(const ResponseEnvelope<json::Value>& envelope, std::string& out);
void serialize_empty_response_envelope_json(const ResponseEnvelope<NoPayload>& envelope, std::string& out);

// The owner's reader of every line after the handshake.
[[nodiscard]] json::Result<IpcRequest> deserialize_ipc_request(std::string_view line);

// The client's reader of one response line, with `data` read as `T` in
// the same pass: read_response<ListGamesResponse>(line),
// read_response<json::Value>(line).
template <class T>
[[nodiscard]] json::Result<ResponseEnvelope<T>> read_response(std::string_view line) {
  return json::from_text<ResponseEnvelope<T>>(line);
}

}  // namespace launcher_core::protocol

template <>
struct launcher_core::json::Codec<launcher_core::protocol::NoPayload> {
  template <class Src>
  static Status read(Src& src, protocol::NoPayload&, const ReadOptions& = {}) {
    Value v;
    if (auto ok = src.read_value(v); !ok) return ok;
    if (!v.is_null()) return std::unexpected(src.error(msg_invalid_type(describe(v), "unit")));
    return {};
  }
  template <class Sink>
  static void write(Sink& w, const protocol::NoPayload&) {
    w.null();
  }
};
