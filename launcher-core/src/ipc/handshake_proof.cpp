#include "ipc/handshake_proof.hpp"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdlib>
#include <span>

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

namespace {

// HMAC-SHA256 over memory cannot fail short of the library missing its own
// digest; a proof computed without it would be meaningless.
[[noreturn]] void hmac_failed() { std::abort(); }

constexpr std::size_t kSha256BlockBytes = SHA256_CBLOCK;

// The block-level SHA-256 functions are deprecated in favour of the EVP
// interface, which only reaches the same code after activating the
// library's default provider and building its algorithm-name tables: for a
// client that computes one MAC per connection, that set-up cost more CPU
// than the rest of its exchange with the owner.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

// SHA-256 of `first` followed by `second`.
std::array<std::uint8_t, 32> sha256_of(std::span<const unsigned char> first, std::span<const unsigned char> second) {
  std::array<std::uint8_t, 32> digest{};
  SHA256_CTX ctx;
  if (SHA256_Init(&ctx) != 1 || SHA256_Update(&ctx, first.data(), first.size()) != 1 ||
      SHA256_Update(&ctx, second.data(), second.size()) != 1 || SHA256_Final(digest.data(), &ctx) != 1) {
    hmac_failed();
  }
  OPENSSL_cleanse(&ctx, sizeof ctx);
  return digest;
}

#pragma GCC diagnostic pop

std::span<const unsigned char> bytes_of(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

}  // namespace

std::array<std::uint8_t, 32> hmac_sha256(std::string_view key, std::string_view message) {
  // RFC 2104: a key longer than the block is hashed first; the key is
  // padded with zeros to the block and XORed with the inner and outer pads.
  std::array<unsigned char, kSha256BlockBytes> pad{};
  if (key.size() > pad.size()) {
    const auto hashed = sha256_of(bytes_of(key), {});
    std::copy(hashed.begin(), hashed.end(), pad.begin());
  } else {
    std::copy(key.begin(), key.end(), pad.begin());
  }
  for (auto& b : pad) b ^= 0x36;
  const auto inner = sha256_of(pad, bytes_of(message));
  for (auto& b : pad) b ^= 0x36 ^ 0x5c;
  const auto mac = sha256_of(pad, inner);
  OPENSSL_cleanse(pad.data(), pad.size());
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
