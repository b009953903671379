#include "ipc/handshake_proof.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdlib>

#include "platform/random.hpp"
#include "text/lower_hex.hpp"

namespace launcher_core::ipc {

std::string new_handshake_nonce() { return platform::uuid_simple(platform::uuid_v4()); }

std::string handshake_proof_message(std::string_view nonce, std::string_view epoch, std::string_view flavor,
                                    std::uint32_t protocol_version) {
  std::string message;
  message.reserve(kHandshakeDomainTag.size() + nonce.size() + epoch.size() + flavor.size() + 8);
  message.append(kHandshakeDomainTag);
  message.push_back('\0');
  message.append(nonce);
  message.push_back('\0');
  message.append(epoch);
  message.push_back('\0');
  message.append(flavor);
  message.push_back('\0');
  for (int shift = 0; shift < 32; shift += 8) {
    message.push_back(static_cast<char>((protocol_version >> shift) & 0xff));
  }
  return message;
}

void prepare_crypto_for_proofs_only() {
  // A library that cannot be set up fails the first proof instead, with
  // the same abort as any other missing digest. Nothing here ever shows the
  // library's error texts, so their tables are not built; and the process
  // ends without the library's clean-up at exit, which would only free
  // what the exit frees anyway.
  (void)OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ADD_ALL_CIPHERS |
                                OPENSSL_INIT_NO_ADD_ALL_DIGESTS | OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS |
                                OPENSSL_INIT_NO_ATEXIT,
                            nullptr);
}

std::array<std::uint8_t, 32> hmac_sha256(std::string_view key, std::string_view message) {
  std::array<std::uint8_t, 32> mac{};
  std::size_t length = 0;
  const unsigned char* digest = EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.data(), key.size(),
                                          reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                          mac.data(), mac.size(), &length);
  // HMAC-SHA256 over memory cannot fail short of the library missing its
  // own digest; a proof computed without it would be meaningless.
  if (digest == nullptr || length != mac.size()) std::abort();
  return mac;
}

std::string handshake_proof(std::string_view token, std::string_view nonce, std::string_view epoch,
                            std::string_view flavor, std::uint32_t protocol_version) {
  return text::lower_hex(hmac_sha256(token, handshake_proof_message(nonce, epoch, flavor, protocol_version)));
}

bool verify_handshake_proof(std::string_view token, std::string_view nonce, std::string_view epoch,
                            std::string_view flavor, std::uint32_t protocol_version, std::string_view received) {
  const std::string expected = handshake_proof(token, nonce, epoch, flavor, protocol_version);
  if (received.size() != expected.size()) return false;
  return CRYPTO_memcmp(expected.data(), received.data(), expected.size()) == 0;
}

std::string hello_parse_error(std::string_view reader_error) {
  return "malformed handshake hello: " + std::string(reader_error);
}

std::string proof_encode_error(std::string_view writer_error) { return "proof encodes: " + std::string(writer_error); }

}  // namespace launcher_core::ipc
