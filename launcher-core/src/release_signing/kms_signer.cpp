/*
 * Checks the key reference and signing inputs, then builds each `aws kms` command with region and
 * endpoint fixed on its command line and the endpoint override variables removed from the child's
 * environment, and runs it through `run_external_program`. `kms_sign_detached` works in a fixed
 * order: it checks the context and key id, fetches the public key, writes the signed message into
 * a private temporary directory, runs `sign` from inside that directory, parses the signature and
 * verifies it before returning anything. Every failure becomes a `KmsError`, which
 * `kms_error_message` renders without any of the client's standard error.
 */
#include "release_signing/kms_signer.hpp"

#include <fmt/format.h>

#include <array>
#include <filesystem>
#include <memory>

#include "catalog/deployment.hpp"
#include "catalog/grammar.hpp"
#include "platform/directory_tree.hpp"
#include "platform/file_system.hpp"
#include "platform/random.hpp"

namespace launcher_core::release_signing {

namespace {

constexpr std::string_view kSign = "sign";
constexpr std::string_view kGetPublicKey = "get-public-key";
constexpr std::string_view kMessageFile = "message.bin";
// The inclusive upper bound on a key reference's length, checked together with the empty case in
// `kms_signer_new`.
constexpr std::size_t kMaxKeyReference = 2048;

// The variables through which the client could be pointed at another
// endpoint than the pinned one.
constexpr std::array<std::string_view, 2> kEndpointOverrides = {"AWS_ENDPOINT_URL", "AWS_ENDPOINT_URL_KMS"};

// Leaves `stderr_bytes` at zero; only `exited` errors, built in `run_kms_command`, carry a byte
// count.
KmsError error_of(KmsError::Kind kind, std::string_view operation = {}, std::string detail = {}) {
  return KmsError{kind, std::string(operation), std::move(detail), 0};
}

// ASCII only, so a reference such as "alias/release-key" passes, while one with a space, '.', '='
// or any non-ASCII byte fails.
bool is_key_reference_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
         c == ':' || c == '_';
}

// Exact matches only against the four deployment contexts; any other text, including one that
// differs only in case, is refused before any process runs.
bool is_signing_context(std::string_view context) {
  namespace d = catalog::deployment;
  return context == d::kCatalogContext || context == d::kManifestContext || context == d::kNewsContext ||
         context == d::kLauncherContext;
}

// A directory of its own under the system's temporary directory, private
// to this signing, removed with everything in it when this goes.
class SigningDirectory {
 public:
  // Uses the system temporary directory and falls back to "/tmp" when it cannot be found, then
  // adds a name made unique by a random UUID, created with the private directory mode.
  static platform::IoResult<SigningDirectory> create(const platform::Services& services) {
    std::error_code error;
    std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) base = "/tmp";
    auto parent = services.files.open_directory(base.string());
    if (!parent) return std::unexpected(std::move(parent.error()));
    std::string name = "tamctl-kms-" + platform::uuid_simple(services.random.uuid_v4());
    // When creation fails nothing was made, so there is nothing to remove.
    if (auto made = (*parent)->make_dir(name, platform::kPrivateDirMode); !made) {
      return std::unexpected(std::move(made.error()));
    }
    auto dir = (*parent)->open_dir(name);
    // The directory exists but cannot be opened, so it is removed here; no `SigningDirectory`
    // exists yet whose destructor could do it.
    if (!dir) {
      (void)platform::remove_tree(**parent, name);
      return std::unexpected(std::move(dir.error()));
    }
    return SigningDirectory(std::move(*parent), std::move(*dir), std::move(name));
  }

  // A defaulted move leaves the source's `parent_` null, and the destructor tests it, so a
  // moved-from object removes nothing; move assignment is deleted.
  SigningDirectory(SigningDirectory&&) noexcept = default;
  SigningDirectory& operator=(SigningDirectory&&) = delete;
  ~SigningDirectory() {
    // Removal errors are ignored: the signing's outcome stands either way.
    if (parent_) (void)platform::remove_tree(*parent_, name_);
  }

  [[nodiscard]] platform::Directory& dir() { return *dir_; }
  // The full path of the new directory, passed to the sign command as its working directory.
  [[nodiscard]] std::string path() const { return parent_->child_path(name_); }

 private:
  SigningDirectory(std::unique_ptr<platform::Directory> parent, std::unique_ptr<platform::Directory> dir,
                   std::string name)
      : parent_(std::move(parent)), dir_(std::move(dir)), name_(std::move(name)) {}
  std::unique_ptr<platform::Directory> parent_;
  std::unique_ptr<platform::Directory> dir_;
  std::string name_;
};

// The result of `close` is what is returned, so a failure to close the file counts as a failed
// staging.
platform::IoResult<void> write_message(platform::Directory& dir, std::string_view message) {
  auto file = dir.create_file(kMessageFile);
  if (!file) return std::unexpected(std::move(file.error()));
  if (auto ok = platform::write_all(**file, message); !ok) return std::unexpected(std::move(ok.error()));
  return (*file)->close();
}

// Staging errors are reported as `spawn` errors of the "sign" operation, so the text reads "could
// not run aws kms sign: staging the message: <reason>".
KmsError staging_failed(const platform::IoError& error) {
  return error_of(KmsError::Kind::spawn, kSign, fmt::format("staging the message: {}", error.reason()));
}

}  // namespace

KmsResult<KmsSigner> kms_signer_for_aws(std::string key_reference, std::optional<std::string> profile) {
  return kms_signer_new("aws", std::move(key_reference), std::move(profile));
}

KmsResult<KmsSigner> kms_signer_new(std::string program, std::string key_reference,
                                    std::optional<std::string> profile) {
  // Length is tested before `front()`, which must not be called on an empty string; a reference of
  // 2049 bytes is refused as well.
  const bool fits = !key_reference.empty() && key_reference.size() <= kMaxKeyReference;
  // A leading '-' could be taken by the client for an option of its own.
  if (!fits || key_reference.front() == '-') return std::unexpected(error_of(KmsError::Kind::bad_key_reference));
  for (char c : key_reference) {
    if (!is_key_reference_char(c)) return std::unexpected(error_of(KmsError::Kind::bad_key_reference));
  }
  return KmsSigner{std::move(program), std::move(key_reference), std::move(profile)};
}

// For profile "ops" and key "alias/k" the arguments are: kms get-public-key --region eu-west-2
// --endpoint-url <endpoint> --profile ops --output json --key-id alias/k. Calls without a profile
// have no `--profile` pair.
ExternalProgram kms_command(const platform::Environment& environment, const KmsSigner& signer,
                            std::string_view operation) {
  ExternalProgram command;
  command.program = signer.program;
  command.args = {
      "kms", std::string(operation), "--region", std::string(kKmsRegion), "--endpoint-url", std::string(kKmsEndpoint)};
  if (signer.profile) {
    command.args.push_back("--profile");
    command.args.push_back(*signer.profile);
  }
  command.args.insert(command.args.end(), {"--output", "json", "--key-id", signer.key_reference});
  // Region and endpoint are pinned on the command line; nothing in the
  // environment may point the client elsewhere.
  std::vector<platform::EnvironmentChange> removals;
  // Each override name is paired with no value, so the environment built from these changes leaves
  // it out.
  for (std::string_view name : kEndpointOverrides) removals.push_back({std::string(name), std::nullopt});
  command.environment = platform::environment_with(environment.variables(), removals);
  return command;
}

ExternalProgram kms_sign_command(const platform::Environment& environment, const KmsSigner& signer,
                                 const std::string& directory) {
  // The sign options follow `--key-id`, and the message is read as raw bytes from the relative
  // file, resolved against the working directory set below.
  ExternalProgram command = kms_command(environment, signer, kSign);
  command.args.insert(command.args.end(), {"--message", fmt::format("fileb://{}", kMessageFile), "--message-type",
                                           "RAW", "--signing-algorithm", "ED25519_SHA_512"});
  command.working_directory = directory;
  return command;
}

// Separates a run that could not start (`spawn`, with the system's reason) from a run that ended
// without success (`exited`). On success the standard output is returned unparsed, for the
// response readers.
KmsResult<std::string> run_kms_command(std::string_view operation, ExternalProgram command) {
  auto run = run_external_program(std::move(command));
  if (!run) return std::unexpected(error_of(KmsError::Kind::spawn, operation, run.error().reason()));
  if (!run->succeeded()) {
    // The client's standard error may quote credentials or account
    // details: only its length leaves this function.
    return std::unexpected(
        KmsError{KmsError::Kind::exited, std::string(operation), exit_status_text(run->exit), run->err_bytes});
  }
  return std::move(run->out);
}

KmsResult<std::string> kms_get_public_key(const platform::Environment& environment, const KmsSigner& signer) {
  // A run that cannot start and one that exits unsuccessfully both end the call before any
  // parsing.
  auto output = run_kms_command(kGetPublicKey, kms_command(environment, signer, kGetPublicKey));
  if (!output) return std::unexpected(std::move(output.error()));
  return parse_kms_public_key(*output);
}

// Cheap argument checks come first so that a bad call runs no process at all. The public key is
// fetched before signing so the self-check below has it, and `staging` lives until return, so its
// directory is removed after the sign run on every path.
KmsResult<KmsSignedSidecar> kms_sign_detached(const platform::Services& services, const KmsSigner& signer,
                                              std::string_view key_id, std::string_view context,
                                              std::string_view payload) {
  if (!is_signing_context(context)) {
    return std::unexpected(error_of(KmsError::Kind::not_signing_role, {}, std::string(context)));
  }
  if (!catalog::validate_key_id(key_id)) return std::unexpected(error_of(KmsError::Kind::bad_sidecar_key_id));
  auto public_key_hex = kms_get_public_key(services.environment, signer);
  if (!public_key_hex) return std::unexpected(std::move(public_key_hex.error()));

  // The service signs this short message, never the document itself.
  const std::string message = catalog::signed_message(context, payload);
  auto staging = SigningDirectory::create(services);
  if (!staging) return std::unexpected(staging_failed(staging.error()));
  if (auto ok = write_message(staging->dir(), message); !ok) return std::unexpected(staging_failed(ok.error()));
  auto output = run_kms_command(kSign, kms_sign_command(services.environment, signer, staging->path()));
  if (!output) return std::unexpected(std::move(output.error()));
  auto signature = parse_kms_signature(*output);
  if (!signature) return std::unexpected(std::move(signature.error()));

  catalog::DetachedSignature sidecar{std::string(catalog::kSidecarAlgorithm), std::string(key_id), std::string(context),
                                     std::move(*signature)};
  // Verification uses the same context, key id and payload that went into the signed message, so a
  // signature made for a different key or message fails here.
  if (!catalog::verify_detached_signature(*public_key_hex, context, key_id, payload, sidecar)) {
    return std::unexpected(error_of(KmsError::Kind::self_check_failed));
  }
  return KmsSignedSidecar{std::move(sidecar), std::move(*public_key_hex)};
}

std::string kms_error_message(const KmsError& error) {
  using Kind = KmsError::Kind;
  // For `exited`, only the status text and the byte count of standard error appear, never its
  // contents.
  switch (error.kind) {
    case Kind::not_signing_role:
      return fmt::format("signing context '{}' is not a launcher signing role", error.detail);
    case Kind::bad_key_reference:
      return "KMS key reference is not an alias, key id or key ARN";
    case Kind::bad_sidecar_key_id:
      return "sidecar key id is outside the launcher's key-id grammar";
    case Kind::spawn:
      return fmt::format("could not run aws kms {}: {}", error.operation, error.detail);
    case Kind::exited:
      return fmt::format("aws kms {} exited {} (stderr {} bytes withheld)", error.operation, error.detail,
                         error.stderr_bytes);
    case Kind::unusable:
      return fmt::format("aws kms {} response was not usable: {}", error.operation, error.detail);
    case Kind::self_check_failed:
      return "KMS returned a signature its own public key does not verify";
  }
  // Reached only for a `kind` value outside the enumerators.
  return {};
}

}  // namespace launcher_core::release_signing
