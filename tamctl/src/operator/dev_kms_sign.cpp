/*
 * Runs the dev-only KMS signing tool. It checks the role word, reads the file, and holds any
 * embedded key_id to --key-id. It then obtains a signer for the KMS key and profile and signs the
 * bytes under the role's signing context. Finally it writes the pretty sidecar and reports its
 * path, algorithm, context, key id, public key and payload digest.
 */
#include <fmt/format.h>

#include "catalog/detached_signature.hpp"
#include "crypto/sha256.hpp"
#include "json/json.hpp"
#include "operator/operator_files.hpp"
#include "operator/operator_tools.hpp"
#include "operator/release_tools.hpp"
#include "platform/services.hpp"
#include "release_signing/kms_signer.hpp"

namespace tamctl::operator_tools {

namespace c = launcher_core::catalog;

namespace crypto = launcher_core::crypto;
namespace j = launcher_core::json;
namespace rs = launcher_core::release_signing;
using launcher_core::protocol::CoreError;

namespace {

constexpr platform::FileMode kSidecarMode = 0644;  // a signature is public

// Argument-shaped refusals share the command name and the InvalidArgument kind through this
// helper.
std::unexpected<CoreError> kms_sign_refusal(std::string message) {
  return std::unexpected<CoreError>(CoreError::InvalidArgument{std::string(cli::DevKmsSign::name), std::move(message)});
}

// Matches the four words exactly; "Catalog" or any other word gives nullopt.
std::optional<c::SigningRole> role_of(std::string_view word) {
  if (word == "catalog") return c::SigningRole::catalog;
  if (word == "manifest") return c::SigningRole::manifest;
  if (word == "news") return c::SigningRole::news;
  if (word == "launcher") return c::SigningRole::launcher;
  return std::nullopt;
}

// Only a JSON object whose top-level `key_id` is a string is held to the
// key id; anything else is signed as it is.
bool key_id_differs(std::string_view bytes, std::string_view key_id) {
  // Bytes that are not JSON fail to parse and count as not differing.
  auto value = j::from_text<j::Value>(bytes);
  if (!value) return false;
  const j::Object* object = value->if_object();
  const j::Value* member = object ? object->find("key_id") : nullptr;
  const std::string* text = member ? member->if_string() : nullptr;
  // For {"key_id":"a"} with --key-id b this is true; for {"key_id":1}, a missing key_id or a
  // top-level array it is false.
  return text && *text != key_id;
}

}  // namespace

ToolResult run_dev_kms_sign(process::DevMode dev_mode, const cli::DevKmsSign& command) {
  if (dev_mode != process::DevMode::on) {
    return std::unexpected<CoreError>(CoreError::DevCommandRefused{std::string(cli::DevKmsSign::name),
                                                                   std::string(production_refusal_reason(command))});
  }
  const auto role = role_of(command.role);
  if (!role) return kms_sign_refusal("--role must be one of: catalog, manifest, news, launcher");
  auto bytes = read_operator_file(command.file);
  if (!bytes) return kms_sign_refusal(fmt::format("cannot read the file to sign: {}", bytes.error().reason()));
  // Checked before any signer is built, so a mismatch refuses without touching KMS configuration.
  if (key_id_differs(*bytes, command.key_id))
    return kms_sign_refusal("--key-id does not match the key_id inside the file");
  auto signer = rs::kms_signer_for_aws(command.kms_key, command.aws_profile);
  if (!signer) return kms_sign_refusal(rs::kms_error_message(signer.error()));

  auto signed_sidecar =
      rs::kms_sign_detached(platform::system_services(), *signer, command.key_id, c::signing_context(*role), *bytes);
  // A signing failure is an Io error, not an argument refusal.
  if (!signed_sidecar) return std::unexpected<CoreError>(CoreError::Io{rs::kms_error_message(signed_sidecar.error())});
  // Without --out the sidecar sits beside the input: docs/a.json gives docs/a.json.sig.
  const std::filesystem::path sidecar_path =
      command.out ? *command.out : std::filesystem::path(command.file.native() + ".sig");
  const std::string text = j::to_text(signed_sidecar->sidecar, j::Style::pretty);
  if (auto ok = write_operator_file(sidecar_path, text, kSidecarMode); !ok) {
    return std::unexpected<CoreError>(CoreError::Io{ok.error().reason()});
  }

  j::Object out;
  out.append("sidecar", operator_path_text(sidecar_path));
  out.append("algorithm", signed_sidecar->sidecar.algorithm);
  out.append("context", signed_sidecar->sidecar.context);
  out.append("key_id", signed_sidecar->sidecar.key_id);
  out.append("public_key_hex", signed_sidecar->public_key_hex);
  // The digest is of the exact bytes that were read and signed.
  out.append("payload_sha256", crypto::sha256_hex(*bytes));
  return out;
}

}  // namespace tamctl::operator_tools
