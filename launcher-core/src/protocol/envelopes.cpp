/*
 * Out-of-line writers and the owner's request reader, each a single call into the JSON record
 * codec that follows the header's `json_record` descriptions.
 */
#include "protocol/envelopes.hpp"

#include "json/record_codec.hpp"

namespace launcher_core::protocol {

void serialize_ipc_request_json(const IpcRequest& request, std::string& out) { json::write_text(out, request); }

// Writes what `success_response` builds; its `data` is any JSON value.
void serialize_response_envelope_json(const ResponseEnvelope<json::Value>& envelope, std::string& out) {
  json::write_text(out, envelope);
}

// Writes what `failure_response` builds; `data` is absent there, so it is left out.
void serialize_empty_response_envelope_json(const ResponseEnvelope<NoPayload>& envelope, std::string& out) {
  json::write_text(out, envelope);
}

// `params` stays a raw `json::Value`, and the owner decodes it per command afterwards.
json::Result<IpcRequest> deserialize_ipc_request(std::string_view line) { return json::from_text<IpcRequest>(line); }

}  // namespace launcher_core::protocol

LAUNCHER_JSON_COMPILE(launcher_core::protocol::IpcRequest);

// Only the untyped envelopes are compiled here; each command's typed envelope is compiled beside
// its records.
LAUNCHER_JSON_COMPILE(launcher_core::protocol::ResponseEnvelope<launcher_core::protocol::NoPayload>);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::ResponseEnvelope<launcher_core::json::Value>);
