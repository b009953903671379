/*
 * Writers and readers for the frames that may open a loopback connection, each one a single call
 * into the JSON record codec.
 */
#include "protocol/frames.hpp"

#include "json/record_codec.hpp"

namespace launcher_core::protocol {

void serialize_handshake_hello_json(const HandshakeHello& hello, std::string& out) { json::write_text(out, hello); }

void serialize_handshake_proof_json(const HandshakeProof& proof, std::string& out) { json::write_text(out, proof); }

void serialize_cooperative_shutdown_request_json(const CooperativeShutdownRequest& request, std::string& out) {
  json::write_text(out, request);
}

// Any two strings read: {"handshake":"x","nonce":""} succeeds. The handshake word and the nonce
// are judged later.
json::Result<HandshakeHello> deserialize_handshake_hello(std::string_view line) {
  return json::from_text<HandshakeHello>(line);
}

json::Result<HandshakeProof> deserialize_handshake_proof(std::string_view line) {
  return json::from_text<HandshakeProof>(line);
}

// A line of another shape, such as a hello, fails to read. The first line can then be tried as a
// hello.
json::Result<CooperativeShutdownRequest> deserialize_cooperative_shutdown_request(std::string_view line) {
  return json::from_text<CooperativeShutdownRequest>(line);
}

}  // namespace launcher_core::protocol

// The three frame records are compiled in the same file as the functions that read and write them.
LAUNCHER_JSON_COMPILE(launcher_core::protocol::HandshakeHello);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::HandshakeProof);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::CooperativeShutdownRequest);
