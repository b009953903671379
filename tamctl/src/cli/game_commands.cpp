// Arguments of the game, install and instance commands.
#include "cli/binding.hpp"
#include "cli/fixture_options.hpp"

namespace tamctl::cli {

// Takes no arguments, so a temporary builder is built straight away with nothing declared.
SubcommandEntry ListGames::definition() { return CommandBuilder<ListGames>({"list-games"}).build(); }

SubcommandEntry CheckUpdates::definition() {
  using C = CheckUpdates;
  // Arguments are declared in the order of the record's fields. The record's fields carry the
  // arguments in that order, and help lists them in it too.
  CommandBuilder<C> b({"check-updates"});
  b.option("game", &C::game);
  b.option("channel", &C::channel);
  b.option("origin", &C::origin)
      .help(
          "Channel-manifest origin override (plan_07): fetch `{origin}/{game}/{channel}/manifest.json` "
          "(+ `.sig`) from here instead of the default. Transport steering only — every byte is verified "
          "before use. Allowed in both modes");
  // Here the trust anchor depends on origin rather than on a fixture document, so the shared
  // fixture group is not used. key_id or public_key without origin is declared an error.
  b.option("key_id", &C::key_id)
      .requires_arg("origin")
      .help(
          "Fixture trust anchor key id for the check (with `--public-key`). Dev-only; refused in production "
          "(both here and owner-side). Requires `--origin`");
  b.option("public_key", &C::public_key)
      .requires_arg("origin")
      .help("Fixture trust anchor public key (hex). Dev-only. Requires `--origin`");
  return std::move(b).build();
}

SubcommandEntry InstallUpdate::definition() {
  using C = InstallUpdate;
  CommandBuilder<C> b({"install-update"});
  b.option("game", &C::game).required();
  b.option("channel", &C::channel).required();
  // The default keeps the plain Text field filled when the option is omitted. For example,
  // `install-update --game g --channel c` yields version "latest".
  b.option("version", &C::version).default_value("latest");
  b.option("operation_id", &C::operation_id);
  // Adds manifest, manifest_sig, key_id, public_key and artifact_dir after operation_id, matching
  // the record's field order. The last four are declared to require manifest, and artifact_dir
  // gets the group's default help text.
  fixture_options(b, manifest_fixture<C>(),
                  {.document_help = "Dev-alias fixture manifest (plan_03): the owner reads and verifies this file "
                                    "before use. Requires dev mode; refused in production (both here and "
                                    "owner-side)"});
  return std::move(b).build();
}

SubcommandEntry Launch::definition() {
  using C = Launch;
  // Unlike the other commands in this file, no name list is passed to the builder.
  CommandBuilder<C> b;
  b.option("game", &C::game).required();
  b.option("channel", &C::channel).default_value("live");
  b.option("profile", &C::profile).default_value("default");
  b.option("operation_id", &C::operation_id);
  b.option("expected_version", &C::expected_version);
  b.option("expected_generation", &C::expected_generation);
  // Collects what follows `--` on the line; usage shows it as `[-- <EXTRA_ARGS>...]`.
  b.trailing("extra_args", &C::extra_args);
  return std::move(b).build();
}

SubcommandEntry StopInstance::definition() {
  using C = StopInstance;
  CommandBuilder<C> b({"stop-instance"});
  // A bare token rather than an option. It is required, so the usage line shows it after the
  // required options.
  b.positional("instance_id", &C::instance_id).required();
  b.flag("force", &C::force);
  return std::move(b).build();
}

SubcommandEntry FocusInstance::definition() {
  using C = FocusInstance;
  CommandBuilder<C> b({"focus-instance"});
  b.positional("instance_id", &C::instance_id).required();
  return std::move(b).build();
}

SubcommandEntry ListInstances::definition() {
  using C = ListInstances;
  CommandBuilder<C> b({"list-instances"});
  b.option("game", &C::game);
  return std::move(b).build();
}

}  // namespace tamctl::cli
