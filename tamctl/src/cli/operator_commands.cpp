// Arguments of the operator tools. The parser checks only presence, paths
// and numbers here; words, formats and pairings are the tools' own checks.
#include "cli/binding.hpp"

namespace tamctl::cli {

namespace {
// Default for timestamp_url; it keeps that plain Text field filled when the option is omitted.
constexpr const char* kDefaultTimestampUrl = "http://timestamp.digicert.com";
}

SubcommandEntry DevKmsSign::definition() {
  using C = DevKmsSign;
  // Declares presence and defaults only. The role word, and whether the key id matches the
  // payload, are left to the tool.
  CommandBuilder<C> b({"dev-kms-sign"});
  b.about(
      "Sign one file through the AWS KMS signing key and write its `.sig` sidecar. Local operator/CI "
      "tool: it shells out to `aws`, and the private key never leaves KMS");
  // Required positional, filled into the Path field that comes first in the record.
  b.positional("file", &C::file).required().help("File to sign (catalog, manifest, news feed or launcher manifest)");
  b.option("role", &C::role).required().help("Signing role: catalog, manifest, news or launcher");
  b.option("key_id", &C::key_id).required().help("Key id recorded in the sidecar; must match the payload's `key_id`");
  b.option("kms_key", &C::kms_key).default_value("alias/tamsel-launcher-signing").help("KMS key alias, id or ARN");
  b.option("aws_profile", &C::aws_profile).help("AWS CLI profile (standard credential chain when absent)");
  b.option("out", &C::out).help("Sidecar path (default: `<file>.sig`)");
  return std::move(b).build();
}

SubcommandEntry DevKeygen::definition() {
  using C = DevKeygen;
  CommandBuilder<C> b({"dev-keygen"});
  // The default fills key_id, so a bare `dev-keygen` still carries an id; out and seed stay empty
  // unless given.
  b.option("key_id", &C::key_id).default_value("tamsel-test-key-01").help("Key id for the generated TEST keypair");
  b.option("out", &C::out).help("Optional output path for the JSON bundle (TEST key material)");
  // The seed's hex form is not checked here; only its presence reaches the record.
  b.option("seed", &C::seed)
      .help(
          "Optional deterministic TEST seed (64 lowercase hex); when absent fresh randomness is drawn. Either "
          "way the output is TEST ONLY");
  return std::move(b).build();
}

SubcommandEntry DevEmbedSeed::definition() {
  using C = DevEmbedSeed;
  CommandBuilder<C> b({"dev-embed-seed"});
  b.option("staged", &C::staged).required().help("Staged release directory holding the seed manifest/sidecar");
  // key_id and public_key are independent optionals with no declared relation, unlike the fixture
  // group's options; any pairing rule belongs to the tool.
  b.option("key_id", &C::key_id).help("Caller-selected release trust: key id bound to --public-key");
  b.option("public_key", &C::public_key).help("Release root public key (hex) the seed must verify under");
  b.option("channel", &C::channel).default_value("live").help("Expected launcher channel");
  // Parsed as a number into an optional, so absence stays distinct from 0.
  b.option("min_sequence", &C::min_sequence).help("Optional minimum release sequence floor");
  return std::move(b).build();
}

SubcommandEntry DevSignRelease::definition() {
  using C = DevSignRelease;
  CommandBuilder<C> b({"dev-sign-release"});
  b.option("artifacts", &C::artifacts).required().help("Release-candidate directory whose files are signed");
  // Repeatable with no default, so platform may reach the tool empty. For example, `--platform
  // windows --platform macos` yields both values in that order.
  b.list("platform", &C::platform)
      .help(
          "Platforms to sign: `windows` and/or `macos` (repeatable, explicit — no default selects "
          "credentialed work)");
  // The pairing with `--platform windows` appears only in the help text. No relation is declared,
  // so checking it is up to the tool.
  b.option("windows_mode", &C::windows_mode).help("Windows signer: `azure` or `ov` (required with --platform windows)");
  b.option("azure_vault_url", &C::azure_vault_url).help("Azure Key Vault URL (credential reference, not a secret)");
  b.option("azure_client_id", &C::azure_client_id).help("Optional Azure client (application) id (non-secret)");
  b.option("ov_thumbprint", &C::ov_thumbprint).help("HSM certificate thumbprint for OV mode (reference, not a secret)");
  b.option("timestamp_url", &C::timestamp_url)
      .default_value(kDefaultTimestampUrl)
      .help("RFC 3161 timestamp authority URL");
  b.option("apple_identity", &C::apple_identity).help("Apple signing identity (reference; keychain holds the secret)");
  b.option("apple_profile", &C::apple_profile).help("Login-keychain notarisation profile name");
  b.option("apple_distributable", &C::apple_distributable)
      .help("Distributable (DMG) submitted for notarisation and stapled");
  // A flag defaulting to false. describe in help.cpp omits defaults for flags, so this default
  // does not show in help.
  b.flag("apple_finalize_distributable", &C::apple_finalize_distributable)
      .default_value("false")
      .help(
          "Finalize an already-assembled carrier: notarize, staple, and validate the distributable WITHOUT "
          "re-signing the app bundles (R4 phase 2 — `scripts/build-macos-carrier.sh` only, after the bundle "
          "phase)");
  return std::move(b).build();
}

SubcommandEntry DevPublishProduction::definition() {
  using C = DevPublishProduction;
  // No name list is passed here, as with Launch.
  CommandBuilder<C> b;
  // The `bytes_path:sig_path` form is not split here; the field keeps the raw text.
  b.option("catalog", &C::catalog).required().help("Signed catalog as `bytes_path:sig_path`");
  b.list("manifest", &C::manifest)
      .help(
          "Signed per-game manifests, repeatable, as `game/channel=bytes_path:sig_path` (at most one per game "
          "and channel)");
  b.list("news", &C::news).help("Signed news feeds, repeatable, as `game=bytes_path:sig_path` (at most one per game)");
  b.list("launcher_manifest", &C::launcher_manifest)
      .help(
          "Signed launcher manifests, repeatable, as `channel=bytes_path:sig_path` "
          "(`{channel}/launcher/manifest.json`, at most one per channel)");
  // Each list keeps its entries in command-line order. The one-per-game, channel or sub-path
  // limits are not declared here.
  b.list("payload", &C::payload)
      .help(
          "Raw payload files, repeatable, as `<staging-sub-path>=<file>` where the sub-path is "
          "`{channel}/launcher/<file>` (launcher payload) or `{channel}/{game}/{version}/{file}` (game "
          "bundle). Every entry must be referenced by digest from a verified manifest. At most one file per "
          "staging sub-path");
  b.option("flavor", &C::flavor).default_value("public").help("Publication flavor: `public` or `staff`");
  b.option("key_id", &C::key_id).required().help("Publisher trust: signing key id");
  b.option("public_key", &C::public_key).help("Publisher trust: ed25519 public key hex");
  b.option("aws_profile", &C::aws_profile)
      .help(
          "AWS profile name (non-secret reference) for the operator credentials. Absent: the standard chain "
          "decides");
  // Not tied to flavor by any declared relation; the staff requirement is checked outside the
  // parser.
  b.option("staff_prefix", &C::staff_prefix)
      .help(
          "Staff production prefix (`staff-<hex>`), required (and only meaningful) for `--flavor staff`. "
          "Never logged unredacted");
  // Defaults to false, and because it is a flag, its default is kept out of help.
  b.flag("dry_run", &C::dry_run)
      .default_value("false")
      .help(
          "Rehearse: plan + validate production constraints + preflight + mock upload only. No operator "
          "grant, no AWS, no writes, no invalidation");
  return std::move(b).build();
}

}  // namespace tamctl::cli
