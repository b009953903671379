#include "protocol/envelopes.hpp"

namespace launcher_core::protocol {

void serialize_ipc_request_json(const IpcRequest& request, std::string& out) { json::write_text(out, request); }

void serialize_response_envelope_json(const ResponseEnvelope<json::Value>& envelope, std::string& out) {
  json::write_text(out, envelope);
}

void serialize_empty_response_envelope_json(const ResponseEnvelope<NoPayload>& envelope, std::string& out) {
  json::write_text(out, envelope);
}

json::Result<IpcRequest> deserialize_ipc_request(std::string_view line) { return json::from_text<IpcRequest>(line); }

}  // namespace launcher_core::protocol
