// Arguments of the news, settings, verification and migration commands.
#include "cli/binding.hpp"
#include "cli/fixture_options.hpp"

namespace tamctl::cli {

SubcommandEntry FetchNews::definition() {
  using C = FetchNews;
  CommandBuilder<C> b({"fetch-news"});
  b.option("game", &C::game);
  // The feed group: feed requires game, and feed_sig, key_id, public_key and image_dir each
  // require feed. So feed without game is rejected, and so is image_dir without feed.
  fixture_options(b, feed_fixture<C>(),
                  {.document_help = "Dev-alias fixture feed (plan_09): the owner reads and verifies this file "
                                    "before use. Requires `--game` and dev mode; refused in production (both here "
                                    "and owner-side)",
                   .document_requires = "game"});
  return std::move(b).build();
}

SubcommandEntry GetNews::definition() {
  using C = GetNews;
  CommandBuilder<C> b({"get-news"});
  b.option("game", &C::game);
  // This option names its value type explicitly, matching the std::size_t field; the other numeric
  // options here give none.
  b.option("limit", &C::limit, ValueType::size);
  return std::move(b).build();
}

SubcommandEntry GetImportant::definition() {
  using C = GetImportant;
  CommandBuilder<C> b({"get-important"});
  b.option("game", &C::game);
  return std::move(b).build();
}

SubcommandEntry GetSettings::definition() { return CommandBuilder<GetSettings>({"get-settings"}).build(); }

SubcommandEntry SetSettings::definition() {
  using C = SetSettings;
  CommandBuilder<C> b({"set-settings"});
  // The three forms of a patch (the positional JSON, `--settings-json`, the
  // setting options) stand side by side: the parser takes any mix of them,
  // and the client picks one (positional first, then `--settings-json`).
  b.positional("settings_json_positional", &C::settings_json_positional)
      .help(
          "Positional flat partial-patch JSON, e.g. '{\"poll_minutes\":30}'. (Plan 10 spelling; retained "
          "alongside the flag form.)");
  // Each setting option fills an optional field, so an omitted setting stays empty and can be told
  // apart from a zero or false value.
  b.option("poll_minutes", &C::poll_minutes);
  b.option("download_bandwidth_limit_kbps", &C::download_bandwidth_limit_kbps);
  // Declared as an option rather than a flag because the field is an optional bool, which must be
  // able to carry false as well as absence.
  b.option("tray_on_close", &C::tray_on_close);
  b.option("rollout_enrollment", &C::rollout_enrollment)
      .help("Rollout cohort enrollment: `stable` or `early` (plan_10)");
  // Declared last to match the record's field order, even though the client prefers the positional
  // form first.
  b.option("settings_json", &C::settings_json);
  return std::move(b).build();
}

SubcommandEntry VerifyFiles::definition() {
  using C = VerifyFiles;
  CommandBuilder<C> b({"verify-files"});
  b.option("game", &C::game).required();
  // The default keeps channel filled, so `verify-files --game g` checks channel "live".
  b.option("channel", &C::channel).default_value("live");
  return std::move(b).build();
}

SubcommandEntry MigrateExisting::definition() {
  using C = MigrateExisting;
  CommandBuilder<C> b({"migrate-existing"});
  b.option("home", &C::home);
  // source and home are declared conflicting, and source_kind requires source. So source_kind
  // alone is rejected, and so is home given together with source.
  b.option("source", &C::source)
      .conflicts_with("home")
      .help(
          "Explicit portable source root (B10): any directory, no basename classification. Mutually "
          "exclusive with `--home`");
  b.option("source_kind", &C::source_kind)
      .requires_arg("source")
      .help(
          "Source-kind override for `--source`: `client-data` or `installed-launcher`. Absent means infer "
          "from content");
  b.flag("dry_run", &C::dry_run);
  // The custom transport help replaces the group's default text. artifact_dir still requires
  // manifest, because transport_needs keeps its default.
  fixture_options(b, manifest_fixture<C>(),
                  {.document_help = "Dev-alias fixture manifest (plan_11): the owner reads and verifies this file "
                                    "before use. Requires dev mode; refused in production (both here and "
                                    "owner-side)",
                   .transport_help = "Dev-only artifact transport substitute: directory mirroring artifact URL "
                                     "paths. Absent means real HTTP fetch in production, and denied artifact "
                                     "access in dev mode. Requires `--manifest`"});
  return std::move(b).build();
}

}  // namespace tamctl::cli
