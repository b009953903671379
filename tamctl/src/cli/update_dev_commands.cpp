// Arguments of the self-update, operation, event and dev diagnostic commands.
#include "cli/binding.hpp"
#include "cli/fixture_options.hpp"

namespace tamctl::cli {

// `self-update-check` and `apply-self-update` declare `origin` with the same help text, so a
// change to one needs the same change in the other.
SubcommandEntry SelfUpdateCheck::definition() {
  using C = SelfUpdateCheck;
  CommandBuilder<C> b({"self-update-check"});
  b.option("origin", &C::origin)
      .help(
          "Launcher-manifest origin override: fetch `{origin}/live/launcher/manifest.json` (+ `.sig`) from here "
          "instead of the default. Transport steering only — every byte is verified before use. Allowed in "
          "both modes");
  fixture_options(b, manifest_fixture<C>(),
                  {.document_help = "Dev-alias fixture manifest (plan_18): the owner reads and verifies this file "
                                    "before use. Requires dev mode; refused in production (both here and "
                                    "owner-side)"});
  // `build` is called on the moved builder, so `b` is not used after it.
  return std::move(b).build();
}

SubcommandEntry ApplySelfUpdate::definition() {
  using C = ApplySelfUpdate;
  CommandBuilder<C> b({"apply-self-update"});
  // There is no `required()` and no default here, so the line may leave `operation_id` out.
  b.option("operation_id", &C::operation_id);
  b.option("origin", &C::origin)
      .help(
          "Launcher-manifest origin override: fetch `{origin}/live/launcher/manifest.json` (+ `.sig`) from "
          "here instead of the default. Transport steering only — every byte is verified before use. "
          "Allowed in both modes");
  // Unlike `self-update-check`, this passes three settings besides the document help: no signature
  // note, a transport that does not need the document, and its own transport help.
  fixture_options(b, manifest_fixture<C>(),
                  {.document_help = "Dev-alias fixture manifest (plan_18): same protocol as `self-update-check "
                                    "--manifest`. Requires dev mode; refused in production (both here and "
                                    "owner-side)",
                   .signature_note = SignatureNote::none,
                   .transport_needs = TransportNeedsDocument::no,
                   .transport_help = "Payload transport substitute: directory mirroring payload URL paths. "
                                     "Allowed in both modes — only the TRANSPORT is substituted (exact "
                                     "size/digest, receipt, and recomputed inventory identity are still "
                                     "enforced). Absent means real HTTP fetch. With `--manifest` it rides the "
                                     "dev fixture alias; without it, it steers a production apply"});
  return std::move(b).build();
}

SubcommandEntry CancelOperation::definition() {
  using C = CancelOperation;
  CommandBuilder<C> b({"cancel-operation"});
  // It is required and has no default, so the parser's final checks refuse a line without
  // `--operation_id` with missing_required_argument.
  b.option("operation_id", &C::operation_id).required();
  return std::move(b).build();
}

// No name list and no arguments are given to the builder.
SubcommandEntry Snapshot::definition() { return CommandBuilder<Snapshot>().build(); }

SubcommandEntry Subscribe::definition() {
  using C = Subscribe;
  CommandBuilder<C> b({"watch"});
  // The default is the text "0". A required check would never fire for this option, because a
  // default counts as present.
  b.option("since", &C::since).default_value("0");
  return std::move(b).build();
}

SubcommandEntry DevValidateCatalog::definition() {
  using C = DevValidateCatalog;
  CommandBuilder<C> b({"dev.validate-catalog", "validate-catalog"});
  // The catalog path is a positional: the first bare word after the subcommand fills it. A path
  // value must not be empty.
  b.positional("catalog_path", &C::catalog_path).required();
  return std::move(b).build();
}

SubcommandEntry DevVerifyManifest::definition() {
  using C = DevVerifyManifest;
  CommandBuilder<C> b({"dev.verify-manifest", "verify-manifest"});
  // The two positionals fill in declaration order, bytes first and then signature. A third bare
  // word is refused, since no trailing list is declared here.
  b.positional("bytes_path", &C::bytes_path).required();
  b.positional("sig_path", &C::sig_path).required();
  // This option may be left out, and it then carries this default text.
  b.option("expected_game", &C::expected_game).default_value("tamsel");
  b.option("expected_channel", &C::expected_channel).default_value("live");
  b.option("expect", &C::expect);
  // The "both or neither" rule is only stated in the help. No requires or conflicts are declared
  // between `key_id` and `public_key` here.
  b.option("key_id", &C::key_id)
      .help(
          "Explicit trust anchor (both or neither); when absent the compiled-in TEST root is used (dev "
          "harness only)");
  b.option("public_key", &C::public_key);
  b.option("expect_flavor", &C::expect_flavor);
  b.option("expect_os", &C::expect_os);
  b.option("expect_arch", &C::expect_arch);
  return std::move(b).build();
}

SubcommandEntry DevResolveRuntime::definition() {
  using C = DevResolveRuntime;
  CommandBuilder<C> b({"dev.resolve-runtime", "resolve-runtime"});
  b.option("descriptor", &C::descriptor).required();
  return std::move(b).build();
}

SubcommandEntry DevWatch::definition() {
  using C = DevWatch;
  // The builder is built without a name list.
  CommandBuilder<C> b;
  // As a flag, `--raw` takes no value: `--raw=x` is refused, and so is a second `--raw`.
  b.flag("raw", &C::raw);
  return std::move(b).build();
}

}  // namespace tamctl::cli
