#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/detached_signature.hpp"
#include "platform/services.hpp"
#include "release_signing/external_program.hpp"

// Detached signatures made with a key that never leaves the cloud key
// service: every service call is one run of the cloud client `aws` with a
// fixed argument list, region and endpoint pinned on its command line. A
// signature is checked against the key's own public half, with the
// launcher's verifier, before it is handed back, so one that would not
// verify is never written.
namespace launcher_core::release_signing {

// The key service's endpoint in the pinned region.
inline constexpr std::string_view kKmsRegion = "eu-west-2";
inline constexpr std::string_view kKmsEndpoint = "https://kms.eu-west-2.amazonaws.com";

struct KmsSigner {
  std::string program;                 // "aws"
  std::string key_reference;           // an alias, key id or key ARN
  std::optional<std::string> profile;  // none: the client's credential chain decides
};

struct KmsSignedSidecar {
  catalog::DetachedSignature sidecar;
  std::string public_key_hex;  // the service key's 32 raw bytes, lowercase hex
};

// Why a signing failed. The client's standard error is never kept, only
// its length.
struct KmsError {
  enum class Kind : std::uint8_t {
    not_signing_role,   // detail: the context given
    bad_key_reference,  //
    bad_sidecar_key_id,
    spawn,     // operation, detail: the system's reason
    exited,    // operation, detail: the exit status text, stderr_bytes
    unusable,  // operation, detail: one of the fixed texts
    self_check_failed,
  };
  Kind kind = Kind::spawn;
  std::string operation;  // "sign" or "get-public-key"
  std::string detail;
  std::uint64_t stderr_bytes = 0;
  friend bool operator==(const KmsError&, const KmsError&) = default;
};

template <class T>
using KmsResult = std::expected<T, KmsError>;

// The only signer the tools build: program "aws".
[[nodiscard]] KmsResult<KmsSigner> kms_signer_for_aws(std::string key_reference, std::optional<std::string> profile);

// Checks the key reference (1 to 2048 bytes, not starting with '-', only
// ASCII letters, digits, '-', '/', ':' and '_') and keeps the three values.
[[nodiscard]] KmsResult<KmsSigner> kms_signer_new(std::string program, std::string key_reference,
                                                  std::optional<std::string> profile);

// Signs `payload` for the role whose context tag is `context`, naming
// `key_id` in the sidecar: the context and key id are checked, the public
// key fetched, the signed message (context, then the payload's SHA-256)
// staged in a fresh private temporary directory for the service to sign,
// and the signature verified under that public key before it is returned.
// The temporary directory (made and named through `services`) is gone
// afterwards, whatever happened.
[[nodiscard]] KmsResult<KmsSignedSidecar> kms_sign_detached(const platform::Services& services, const KmsSigner& signer,
                                                            std::string_view key_id, std::string_view context,
                                                            std::string_view payload);

// The key's public half as 64 lowercase hex characters.
[[nodiscard]] KmsResult<std::string> kms_get_public_key(const platform::Environment& environment,
                                                        const KmsSigner& signer);

// The common argument list of every service call; the child gets
// `environment` without the endpoint override variables.
[[nodiscard]] ExternalProgram kms_command(const platform::Environment& environment, const KmsSigner& signer,
                                          std::string_view operation);
// The `sign` call for the message staged as "message.bin" in `directory`,
// where the child starts.
[[nodiscard]] ExternalProgram kms_sign_command(const platform::Environment& environment, const KmsSigner& signer,
                                               const std::string& directory);

// Runs one call; its standard output, or `spawn` / `exited`.
[[nodiscard]] KmsResult<std::string> run_kms_command(std::string_view operation, ExternalProgram command);

// The response readers: a named member of the top-level object, decoded
// from strict base64.
[[nodiscard]] KmsResult<std::string> decode_base64_field(std::string_view operation, std::string_view output,
                                                         std::string_view member);
// `Signature`: 64 bytes, as 128 lowercase hex characters.
[[nodiscard]] KmsResult<std::string> parse_kms_signature(std::string_view output);
// `PublicKey`: the 44-byte DER of an Ed25519 SubjectPublicKeyInfo; the 32
// key bytes as 64 lowercase hex characters.
[[nodiscard]] KmsResult<std::string> parse_kms_public_key(std::string_view output);

[[nodiscard]] std::string kms_error_message(const KmsError& error);

}  // namespace launcher_core::release_signing
