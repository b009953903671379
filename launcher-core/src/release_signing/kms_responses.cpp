// The readers of the cloud client's answers to the key service calls.
#include <array>
#include <cstdint>
#include <span>

#include "json/json.hpp"
#include "release_signing/kms_signer.hpp"
#include "text/base64.hpp"
#include "text/lower_hex.hpp"

namespace launcher_core::release_signing {

namespace {

// The raw length of an Ed25519 signature; its hex form is 128 characters.
constexpr std::size_t kSignatureBytes = 64;
// The DER header of an Ed25519 SubjectPublicKeyInfo (RFC 8410); the 32 key
// bytes follow it.
constexpr std::array<std::uint8_t, 12> kEd25519SpkiHeader = {0x30, 0x2A, 0x30, 0x05, 0x06, 0x03,
                                                             0x2B, 0x65, 0x70, 0x03, 0x21, 0x00};

// `stderr_bytes` is zero because these errors come from a run that succeeded.
KmsError unusable(std::string_view operation, std::string_view detail) {
  return KmsError{KmsError::Kind::unusable, std::string(operation), std::string(detail), 0};
}

// Reads the characters as unsigned bytes so each byte becomes two lowercase hex digits.
std::string hex_of(std::string_view bytes) {
  return text::lower_hex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace

// Three failures are kept apart: the text is not JSON; the top level is not an object, or the
// member is absent or not a string ("expected field missing"); or the string is not base64.
KmsResult<std::string> decode_base64_field(std::string_view operation, std::string_view output,
                                           std::string_view member) {
  auto value = json::from_text<json::Value>(output);
  if (!value) return std::unexpected(unusable(operation, "not JSON"));
  const json::Object* object = value->if_object();
  const json::Value* field = object ? object->find(member) : nullptr;
  const std::string* text = field ? field->if_string() : nullptr;
  if (!text) return std::unexpected(unusable(operation, "expected field missing"));
  auto bytes = text::decode_base64(*text);
  if (!bytes) return std::unexpected(unusable(operation, "field is not base64"));
  return std::move(*bytes);
}

KmsResult<std::string> parse_kms_signature(std::string_view output) {
  auto bytes = decode_base64_field("sign", output, "Signature");
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // Any decoded length other than 64 is refused, not cut or padded.
  if (bytes->size() != kSignatureBytes) return std::unexpected(unusable("sign", "signature is not 64 bytes"));
  return hex_of(*bytes);
}

KmsResult<std::string> parse_kms_public_key(std::string_view output) {
  auto bytes = decode_base64_field("get-public-key", output, "PublicKey");
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  const std::string_view header(reinterpret_cast<const char*>(kEd25519SpkiHeader.data()), kEd25519SpkiHeader.size());
  // The decoded key must be exactly 12 header bytes plus 32 key bytes, 44 in all, and begin with
  // that header; any other key type or encoding fails.
  if (bytes->size() != header.size() + 32 || !std::string_view(*bytes).starts_with(header)) {
    return std::unexpected(unusable("get-public-key", "key is not an ed25519 public key"));
  }
  // Drops the 12 header bytes, so the 32 key bytes give 64 hex characters.
  return hex_of(std::string_view(*bytes).substr(header.size()));
}

}  // namespace launcher_core::release_signing
