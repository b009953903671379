#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "json/json.hpp"

// The frames that may open a loopback connection: the client's handshake
// hello, the owner's proof, and the cooperative-shutdown request that a
// self-update sends in place of the hello. The readers check shapes and
// types only; the protocol words, the nonce, the proof and the shutdown
// decision are judged by the handshake and the owner.
namespace launcher_core::protocol {

inline constexpr std::string_view kHandshakeWord = "hs1";
inline constexpr std::string_view kCooperativeShutdownProtocol = "cooperative_shutdown_v1";

// Client to owner, first line: {"handshake":"hs1","nonce":<32 hex digits>}.
struct HandshakeHello {
  std::string handshake;
  std::string nonce;
  friend bool operator==(const HandshakeHello&, const HandshakeHello&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<HandshakeHello>) {
  return json::record<HandshakeHello>("HandshakeHello", json::field("handshake", &HandshakeHello::handshake),
                                      json::field("nonce", &HandshakeHello::nonce));
}
// clang-format on

// Owner to client, the answer to the hello: the proof over the nonce.
struct HandshakeProof {
  std::string handshake;
  std::string proof;
  friend bool operator==(const HandshakeProof&, const HandshakeProof&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<HandshakeProof>) {
  return json::record<HandshakeProof>("HandshakeProof", json::field("handshake", &HandshakeProof::handshake),
                                      json::field("proof", &HandshakeProof::proof));
}
// clang-format on

// A first line that asks the owner to step down for a self-update.
struct CooperativeShutdownRequest {
  std::string protocol;
  std::uint32_t pid = 0;
  std::string boot_identity;
  std::string nonce;
  friend bool operator==(const CooperativeShutdownRequest&, const CooperativeShutdownRequest&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<CooperativeShutdownRequest>) {
  using R = CooperativeShutdownRequest;
  return json::record<R>("CooperativeShutdownRequest", json::field("protocol", &R::protocol),
                         json::field("pid", &R::pid), json::field("boot_identity", &R::boot_identity),
                         json::field("nonce", &R::nonce));
}
// clang-format on

// Writers append the compact object to `out`; the transport adds "\n".
void serialize_handshake_hello_json(const HandshakeHello& hello, std::string& out);
void serialize_handshake_proof_json(const HandshakeProof& proof, std::string& out);
void serialize_cooperative_shutdown_request_json(const CooperativeShutdownRequest& request, std::string& out);

// Readers take one line's text (its line end may stay).
[[nodiscard]] json::Result<HandshakeHello> deserialize_handshake_hello(std::string_view line);
[[nodiscard]] json::Result<HandshakeProof> deserialize_handshake_proof(std::string_view line);
[[nodiscard]] json::Result<CooperativeShutdownRequest> deserialize_cooperative_shutdown_request(std::string_view line);

}  // namespace launcher_core::protocol
