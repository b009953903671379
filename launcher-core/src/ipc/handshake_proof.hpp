#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace launcher_core::ipc {

// The hs1 ownership proof: the owner shows a client that it holds the
// authentication token of the discovery record the client read, bound to
// that record's epoch, flavor and protocol version, and to a nonce the
// client drew for this connection. Pure functions, any thread.

// Names this proof; the first field of every proof message and nowhere
// else. Exactly 14 bytes, the same in client and owner.
inline constexpr std::string_view kHandshakeDomainTag = "tamctl-hs1-own";
static_assert(kHandshakeDomainTag.size() == 14);

// The 128 bits of a fresh version-4 UUID as 32 lowercase hex digits.
[[nodiscard]] std::string new_handshake_nonce();

// tag, 0, nonce, 0, epoch, 0, flavor, 0, protocol_version (4 bytes,
// little-endian); the nonce as received, whatever its characters.
[[nodiscard]] std::string handshake_proof_message(std::string_view nonce, std::string_view epoch,
                                                  std::string_view flavor, std::uint32_t protocol_version);

// Sets the crypto library up for this process's proofs only: no system
// configuration file, no cipher or digest tables, no error texts, no
// clean-up at exit. A client process computes
// one HMAC and nothing else, and the library's full set-up would cost it
// more than the whole exchange with the owner. Call it first thing, before
// anything else in the process uses the library; the owner never does.
void prepare_crypto_for_proofs_only();

// HMAC-SHA256 (RFC 2104) of `message` keyed with `key`.
[[nodiscard]] std::array<std::uint8_t, 32> hmac_sha256(std::string_view key, std::string_view message);

// The proof: HMAC-SHA256 keyed with the token's text bytes (not the bytes
// its hex digits encode) over the proof message, as 64 lowercase hex digits.
[[nodiscard]] std::string handshake_proof(std::string_view token, std::string_view nonce, std::string_view epoch,
                                          std::string_view flavor, std::uint32_t protocol_version);

// Whether `received` is exactly the expected proof. A proof of another
// length is refused without comparing; otherwise every byte is compared in
// constant time, so the time taken does not tell which byte differed.
// Letter case counts: an upper-case proof does not match.
[[nodiscard]] bool verify_handshake_proof(std::string_view token, std::string_view nonce, std::string_view epoch,
                                          std::string_view flavor, std::uint32_t protocol_version,
                                          std::string_view received);

// The owner's handshake failure texts, with the JSON reader's or writer's
// own text: "malformed handshake hello: {}" and "proof encodes: {}".
[[nodiscard]] std::string hello_parse_error(std::string_view reader_error);
[[nodiscard]] std::string proof_encode_error(std::string_view writer_error);

}  // namespace launcher_core::ipc
