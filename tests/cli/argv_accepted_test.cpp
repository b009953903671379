// Command lines the parser accepts, each with the exact `Cli` it yields.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli.hpp"

namespace tamctl::cli {
namespace {

// Prepends the program name so each case lists only the words after it, since `cli_from_matches`
// takes the whole argv with the program name first. For example, {"launch", "--game", "G"} becomes
// {"tamctl", "launch", "--game", "G"}.
std::vector<std::string> line(std::vector<std::string> words) {
  words.insert(words.begin(), "tamctl");
  return words;
}

// Builds a default `Cli` with only its command set, so root, dev and daemon keep their default
// values. Cases that also expect a top-level option change the returned copy afterwards.
Cli with(CliCommand command) {
  Cli cli;
  cli.command = std::move(command);
  return cli;
}

// The largest unsigned 64-bit value, 2^64 − 1, in decimal. The cases that use it pair it with
// 18446744073709551615ULL to show that the upper bound itself is accepted without overflow.
const char* const kMax64 = "18446744073709551615";

// One accepted line. `words` omits the program name, and `expected` is compared whole with
// `operator==`, so every field must match, defaults included.
struct Accepted {
  std::vector<std::string> words;
  Cli expected;
};

// Top-level options may come before or after the subcommand: `--root` and `--dev` placed after
// `list_games` still set the `Cli` fields. `--json` is accepted yet leaves the result equal to a
// default `Cli`.
std::vector<Accepted> top_level_cases() {
  Cli rooted_dev;
  rooted_dev.root = Path("D");
  rooted_dev.dev = true;
  // Copying `rooted_dev` before setting the command gives `rooted_list` the same root "D" and dev
  // flag, differing only in its command.
  Cli rooted_list = rooted_dev;
  rooted_list.command = ListGames{};
  Cli daemon_list = with(ListGames{});
  daemon_list.daemon = true;
  Cli rooted_snapshot = with(Snapshot{});
  rooted_snapshot.root = Path("rel/dir");
  Cli odd_root;
  // `root` is held as a `Path`, so these bytes are accepted here even though a string option such
  // as `--game` rejects the same kind of value as invalid UTF-8.
  odd_root.root = Path("\xff\xfe");
  Cli dev_settings = with(GetSettings{});
  dev_settings.dev = true;
  // A subcommand's name as the value of an option is only that value.
  Cli named_root;
  named_root.root = Path("get_settings");
  Cli named_root_settings = with(GetSettings{});
  // Traced: `--root` consumes "list_games" as its value, and the next free word, "get_settings",
  // is then read as the subcommand.
  named_root_settings.root = Path("list_games");
  // Each case is parsed on its own, so the order of the list carries no meaning.
  return {
      {{}, Cli{}},
      {{"--json"}, Cli{}},
      {{"--dev", "--root", "D"}, rooted_dev},
      {{"list_games", "--root", "D", "--dev"}, rooted_list},
      {{"--daemon", "list_games"}, daemon_list},
      {{"--root=rel/dir", "snapshot", "--json"}, rooted_snapshot},
      {{"--root", "\xff\xfe"}, odd_root},  // a path need not be UTF-8
      {{"get_settings", "--dev"}, dev_settings},
      {{"--root", "get_settings"}, named_root},
      {{"--root", "list_games", "get_settings"}, named_root_settings},
  };
}

// Both the underscore and the hyphen spelling of each command name parse to the same command.
// Options that are left out take the defaults the parser fills in: `install_update` sets version
// "latest", and `launch` sets channel "live" and profile "default". The expected values spell
// these defaults out.
std::vector<Accepted> game_and_instance_cases() {
  return {
      {{"list_games"}, with(ListGames{})},
      {{"list-games"}, with(ListGames{})},
      {{"check_updates"}, with(CheckUpdates{})},
      {{"check-updates", "--game", "tamsel", "--channel", "beta", "--origin", "https://o", "--key-id", "k"},
       with(CheckUpdates{.game = "tamsel", .channel = "beta", .origin = "https://o", .key_id = "k"})},
      {{"check_updates", "--origin", "o", "--public-key", "pk"}, with(CheckUpdates{.origin = "o", .public_key = "pk"})},
      {{"install_update", "--game", "g", "--channel", "c"},
       with(InstallUpdate{.game = "g", .channel = "c", .version = "latest"})},
      {{"install-update", "--game", "g", "--channel", "c", "--version", "1.2", "--operation-id", "op", "--manifest",
        "m", "--manifest-sig", "s", "--key-id", "k", "--public-key", "p", "--artifact-dir", "a"},
       with(InstallUpdate{.game = "g",
                          .channel = "c",
                          .version = "1.2",
                          .operation_id = "op",
                          .manifest = "m",
                          .manifest_sig = "s",
                          .key_id = "k",
                          .public_key = "p",
                          .artifact_dir = "a"})},
      {{"install_update", "--game", "g", "--channel", "c", "--manifest", "m"},
       with(InstallUpdate{.game = "g", .channel = "c", .version = "latest", .manifest = "m"})},
      {{"install_update", "--game=", "--channel", "c"},
       with(InstallUpdate{.game = "", .channel = "c", .version = "latest"})},
      {{"launch", "--game", "G"}, with(Launch{.game = "G", .channel = "live", .profile = "default"})},
      {{"launch", "--game", "G", "--", "a", "-b", "--c"},
       with(Launch{.game = "G", .channel = "live", .profile = "default", .extra_args = {"a", "-b", "--c"}})},
      {{"launch", "--game", "G", "--", "--game", "H"},
       with(Launch{.game = "G", .channel = "live", .profile = "default", .extra_args = {"--game", "H"}})},
      {{"launch", "--game", "G", "--"}, with(Launch{.game = "G", .channel = "live", .profile = "default"})},
      {{"launch", "--game", "G", "--expected-generation", "+7"},
       with(Launch{.game = "G", .channel = "live", .profile = "default", .expected_generation = 7})},
      {{"launch", "--game", "G", "--expected-generation", kMax64},
       with(Launch{
           .game = "G", .channel = "live", .profile = "default", .expected_generation = 18446744073709551615ULL})},
      {{"launch", "--channel", "beta", "--profile", "p2", "--operation-id", "op", "--expected-version", "1.0", "--game",
        "G", "--dev"},
       [] {
         // `dev` is a field of `Cli`, not of `Launch`, so the expected value is built in an
         // immediately invoked lambda that sets it after `with`. This keeps the initializer list a
         // single expression.
         Cli cli = with(
             Launch{.game = "G", .channel = "beta", .profile = "p2", .operation_id = "op", .expected_version = "1.0"});
         cli.dev = true;
         return cli;
       }()},
      {{"stop_instance", "X"}, with(StopInstance{.instance_id = "X"})},
      {{"stop-instance", "X", "--force"}, with(StopInstance{.instance_id = "X", .force = true})},
      {{"stop_instance", "--force", "X"}, with(StopInstance{.instance_id = "X", .force = true})},
      {{"stop_instance", "--", "-X"}, with(StopInstance{.instance_id = "-X"})},
      {{"stop_instance", "watch"}, with(StopInstance{.instance_id = "watch"})},
      {{"focus_instance", "X"}, with(FocusInstance{.instance_id = "X"})},
      {{"focus-instance", "X"}, with(FocusInstance{.instance_id = "X"})},
      {{"list_instances"}, with(ListInstances{})},
      {{"list-instances", "--game", "g"}, with(ListInstances{.game = "g"})},
  };
}

// Settings may be patched three ways at once: a positional JSON, `--settings-json`, and the
// per-field options. Each lands in its own field, and none is checked as JSON or against allowed
// values here, as "weird" and "not json" show.
std::vector<Accepted> news_settings_migration_cases() {
  return {
      {{"fetch_news"}, with(FetchNews{})},
      {{"fetch-news", "--game", "g", "--feed", "f", "--feed-sig", "s", "--image-dir", "i", "--key-id", "k",
        "--public-key", "p"},
       with(FetchNews{.game = "g", .feed = "f", .feed_sig = "s", .key_id = "k", .public_key = "p", .image_dir = "i"})},
      {{"get_news", "--limit", "+5"}, with(GetNews{.limit = 5})},
      {{"get-news", "--game", "g", "--limit", kMax64}, with(GetNews{.game = "g", .limit = 18446744073709551615ULL})},
      {{"get_important"}, with(GetImportant{})},
      {{"get-important", "--game", "g"}, with(GetImportant{.game = "g"})},
      {{"get-settings"}, with(GetSettings{})},
      {{"set_settings"}, with(SetSettings{})},
      // The three forms of a patch stand side by side: each alone, or any
      // mix of them (the client picks one).
      {{"set-settings", "{\"poll_minutes\":30}"},
       with(SetSettings{.settings_json_positional = "{\"poll_minutes\":30}"})},
      {{"set-settings", "--settings-json", "{}"}, with(SetSettings{.settings_json = "{}"})},
      {{"set-settings", "--poll-minutes", "0", "--download-bandwidth-limit-kbps", "4294967295", "--tray-on-close",
        "false", "--rollout-enrollment", "weird"},
       with(SetSettings{.poll_minutes = 0,
                        .download_bandwidth_limit_kbps = 4294967295U,
                        .tray_on_close = false,
                        .rollout_enrollment = "weird"})},
      {{"set_settings", "--poll-minutes", "-0"}, with(SetSettings{.poll_minutes = 0})},
      {{"set_settings", "--poll-minutes", "+5"}, with(SetSettings{.poll_minutes = 5})},
      {{"set_settings", "--poll-minutes", "010"}, with(SetSettings{.poll_minutes = 10})},  // decimal, not octal
      {{"set_settings", "--tray-on-close", "true"}, with(SetSettings{.tray_on_close = true})},
      {{"set_settings", "list_games"}, with(SetSettings{.settings_json_positional = "list_games"})},
      {{"set_settings", "{\"poll_minutes\":30}", "--settings-json", "{}", "--poll-minutes", "5"},
       with(
           SetSettings{.settings_json_positional = "{\"poll_minutes\":30}", .poll_minutes = 5, .settings_json = "{}"})},
      {{"set_settings", "--settings-json", "not json", "{}", "--tray-on-close", "true", "--rollout-enrollment",
        "weird"},
       with(SetSettings{.settings_json_positional = "{}",
                        .tray_on_close = true,
                        .rollout_enrollment = "weird",
                        .settings_json = "not json"})},
      {{"verify_files", "--game", "g"}, with(VerifyFiles{.game = "g", .channel = "live"})},
      {{"verify-files", "--game", "g", "--channel", "beta"}, with(VerifyFiles{.game = "g", .channel = "beta"})},
      {{"migrate_existing"}, with(MigrateExisting{})},
      {{"migrate_existing", "--home", "h"}, with(MigrateExisting{.home = "h"})},
      {{"migrate-existing", "--source", "s", "--source-kind", "client-data", "--dry-run", "--manifest", "m",
        "--manifest-sig", "ms", "--key-id", "k", "--public-key", "p", "--artifact-dir", "a"},
       with(MigrateExisting{.source = "s",
                            .source_kind = "client-data",
                            .dry_run = true,
                            .manifest = "m",
                            .manifest_sig = "ms",
                            .key_id = "k",
                            .public_key = "p",
                            .artifact_dir = "a"})},
  };
}

// "watch" parses as `Subscribe`, and `since` defaults to 0 when not given. Dev commands accept the
// dotted name, the dotted name with hyphens, and in several cases a bare hyphenated form such as
// "validate-catalog". `dev.verify_manifest` defaults expected game "tamsel" and channel "live".
// The value of `--expect` is stored without being checked at parse time.
std::vector<Accepted> update_event_dev_cases() {
  return {
      {{"self_update_check", "--origin", "o"}, with(SelfUpdateCheck{.origin = "o"})},
      {{"self-update-check", "--manifest", "m", "--key-id", "k"},
       with(SelfUpdateCheck{.manifest = "m", .key_id = "k"})},
      {{"self_update_check", "--manifest", "m", "--manifest-sig", "s", "--public-key", "p", "--artifact-dir", "a"},
       with(SelfUpdateCheck{.manifest = "m", .manifest_sig = "s", .public_key = "p", .artifact_dir = "a"})},
      {{"apply_self_update"}, with(ApplySelfUpdate{})},
      {{"apply-self-update", "--artifact-dir", "a"}, with(ApplySelfUpdate{.artifact_dir = "a"})},
      {{"apply_self_update", "--operation-id", "op", "--origin", "o", "--manifest", "m", "--manifest-sig", "s",
        "--key-id", "k", "--public-key", "p", "--artifact-dir", "a"},
       with(ApplySelfUpdate{.operation_id = "op",
                            .origin = "o",
                            .manifest = "m",
                            .manifest_sig = "s",
                            .key_id = "k",
                            .public_key = "p",
                            .artifact_dir = "a"})},
      {{"cancel_operation", "--operation-id", "op"}, with(CancelOperation{.operation_id = "op"})},
      {{"cancel-operation", "--operation-id", "op"}, with(CancelOperation{.operation_id = "op"})},
      {{"snapshot"}, with(Snapshot{})},
      {{"subscribe"}, with(Subscribe{.since = 0})},
      {{"watch", "--since", "+7"}, with(Subscribe{.since = 7})},
      {{"subscribe", "--since", kMax64}, with(Subscribe{.since = 18446744073709551615ULL})},
      {{"dev.validate_catalog", "c.json"}, with(DevValidateCatalog{.catalog_path = "c.json"})},
      {{"dev.validate-catalog", "c"}, with(DevValidateCatalog{.catalog_path = "c"})},
      {{"validate-catalog", "c"}, with(DevValidateCatalog{.catalog_path = "c"})},
      {{"dev.verify_manifest", "b", "s"},
       with(DevVerifyManifest{
           .bytes_path = "b", .sig_path = "s", .expected_game = "tamsel", .expected_channel = "live"})},
      {{"dev.verify-manifest", "b", "s"},
       with(DevVerifyManifest{
           .bytes_path = "b", .sig_path = "s", .expected_game = "tamsel", .expected_channel = "live"})},
      {{"verify-manifest", "b", "s", "--expect", "garbage==", "--expected-game", "quon", "--expected-channel", "beta",
        "--key-id", "k", "--public-key", "p", "--expect-flavor", "f", "--expect-os", "o", "--expect-arch", "a"},
       with(DevVerifyManifest{.bytes_path = "b",
                              .sig_path = "s",
                              .expected_game = "quon",
                              .expected_channel = "beta",
                              .expect = "garbage==",
                              .key_id = "k",
                              .public_key = "p",
                              .expect_flavor = "f",
                              .expect_os = "o",
                              .expect_arch = "a"})},
      {{"dev.resolve_runtime", "--descriptor", "d"}, with(DevResolveRuntime{.descriptor = "d"})},
      {{"dev.resolve-runtime", "--descriptor", "d"}, with(DevResolveRuntime{.descriptor = "d"})},
      {{"resolve-runtime", "--descriptor", "d"}, with(DevResolveRuntime{.descriptor = "d"})},
      {{"dev.watch"}, with(DevWatch{})},
      {{"dev.watch", "--raw"}, with(DevWatch{.raw = true})},
  };
}

// Operator tools fill in defaults such as `kms_key`, `key_id`, channel "live", `timestamp_url` and
// flavor "public". Values such as role "bogus" and flavor "bogus" are stored without validation.
std::vector<Accepted> operator_tool_cases() {
  return {
      {{"dev.kms_sign", "catalog.json", "--role", "catalog", "--key-id", "k"},
       with(DevKmsSign{
           .file = "catalog.json", .role = "catalog", .key_id = "k", .kms_key = "alias/tamsel-launcher-signing"})},
      {{"dev-kms-sign", "f", "--role", "bogus", "--key-id", "k", "--kms-key", "kk", "--aws-profile", "ap", "--out",
        "o.sig"},
       with(DevKmsSign{
           .file = "f", .role = "bogus", .key_id = "k", .kms_key = "kk", .aws_profile = "ap", .out = Path("o.sig")})},
      {{"dev.keygen"}, with(DevKeygen{.key_id = "tamsel-test-key-01"})},
      {{"dev-keygen", "--seed", "", "--out", "o", "--key-id", "k"},
       with(DevKeygen{.key_id = "k", .out = Path("o"), .seed = ""})},
      {{"dev.embed_seed", "--staged", "d"}, with(DevEmbedSeed{.staged = "d", .channel = "live"})},
      {{"dev-embed-seed", "--staged", "d", "--key-id", "k", "--min-sequence", "+7"},
       with(DevEmbedSeed{.staged = "d", .key_id = "k", .channel = "live", .min_sequence = 7})},
      {{"dev.embed_seed", "--staged", "d", "--public-key", "p", "--channel", "beta", "--min-sequence", kMax64},
       with(
           DevEmbedSeed{.staged = "d", .public_key = "p", .channel = "beta", .min_sequence = 18446744073709551615ULL})},
      {{"dev.sign_release", "--artifacts", "d"},
       with(DevSignRelease{.artifacts = "d", .timestamp_url = "http://timestamp.digicert.com"})},
      {{"dev-sign-release", "--artifacts", "d", "--platform", "windows", "--platform", "macos",
        "--apple-finalize-distributable"},
       with(DevSignRelease{.artifacts = "d",
                           .platform = {"windows", "macos"},
                           .timestamp_url = "http://timestamp.digicert.com",
                           .apple_finalize_distributable = true})},
      {{"dev.sign_release",
        "--artifacts",
        "d",
        "--platform",
        "windows,macos",
        "--windows-mode",
        "ov",
        "--azure-vault-url",
        "v",
        "--azure-client-id",
        "c",
        "--ov-thumbprint",
        "t",
        "--timestamp-url",
        "u",
        "--apple-identity",
        "i",
        "--apple-profile",
        "p",
        "--apple-distributable",
        "x.dmg"},
       with(DevSignRelease{.artifacts = "d",
                           .platform = {"windows,macos"},
                           .windows_mode = "ov",
                           .azure_vault_url = "v",
                           .azure_client_id = "c",
                           .ov_thumbprint = "t",
                           .timestamp_url = "u",
                           .apple_identity = "i",
                           .apple_profile = "p",
                           .apple_distributable = Path("x.dmg")})},
      {{"dev.publish_production", "--catalog", "a:b", "--key-id", "k"},
       with(DevPublishProduction{.catalog = "a:b", .flavor = "public", .key_id = "k"})},
      {{"dev.publish_production",
        "--catalog",
        "a:b",
        "--key-id",
        "k",
        "--manifest",
        "tamsel/live=a:b",
        "--manifest",
        "quon/live=c:d",
        "--flavor",
        "bogus",
        "--staff-prefix",
        "x",
        "--news",
        "n",
        "--launcher-manifest",
        "l",
        "--payload",
        "p",
        "--public-key",
        "pk",
        "--aws-profile",
        "ap",
        "--dry-run"},
       with(DevPublishProduction{.catalog = "a:b",
                                 .manifest = {"tamsel/live=a:b", "quon/live=c:d"},
                                 .news = {"n"},
                                 .launcher_manifest = {"l"},
                                 .payload = {"p"},
                                 .flavor = "bogus",
                                 .key_id = "k",
                                 .public_key = "pk",
                                 .aws_profile = "ap",
                                 .staff_prefix = "x",
                                 .dry_run = true})},
  };
}

// Runs every case and reports the words of any failing line. `ASSERT_TRUE` ends the test on a
// rejection, before `*parsed` is read. The streamed `parsed.error()` is only evaluated when that
// assertion fails, so it is never read from a successful result.
void expect_all_accepted(const std::vector<Accepted>& cases) {
  for (const auto& c : cases) {
    std::string shown;
    // Joins the words with trailing spaces only to label failure output, for example "launch
    // --game G ".
    for (const auto& w : c.words) shown += w + " ";
    auto args = line(c.words);
    auto parsed = cli_from_matches(args);
    ASSERT_TRUE(parsed.has_value()) << shown << "-> " << parsed.error().message;
    EXPECT_EQ(*parsed, c.expected) << shown;
  }
}

// Each group is its own test, so a failure names the group of commands it came from.
TEST(ArgvAccepted, TopLevelOptions) { expect_all_accepted(top_level_cases()); }
TEST(ArgvAccepted, GameInstallAndInstanceCommands) { expect_all_accepted(game_and_instance_cases()); }
TEST(ArgvAccepted, NewsSettingsVerificationAndMigration) { expect_all_accepted(news_settings_migration_cases()); }
TEST(ArgvAccepted, SelfUpdateOperationEventAndDevCommands) { expect_all_accepted(update_event_dev_cases()); }
TEST(ArgvAccepted, OperatorTools) { expect_all_accepted(operator_tool_cases()); }

// Every subcommand appears among the accepted lines under its canonical
// name, so no definition goes untested.
TEST(ArgvAccepted, EverySubcommandIsCovered) {
  // Collects the canonical name of each expected command. Alias spellings such as "list-games" or
  // "watch" pass through `canonical_name`, so a command counts as covered whichever spelling its
  // case used. `top_level_cases` is left out of the scan.
  std::vector<std::string> seen;
  // Each function pointer is called to rebuild its case list, and only the expected commands are
  // read.
  for (auto* cases :
       {&game_and_instance_cases, &news_settings_migration_cases, &update_event_dev_cases, &operator_tool_cases}) {
    for (const auto& c : (*cases)()) {
      // Cases whose expected `Cli` has no command are skipped.
      if (c.expected.command) seen.emplace_back(canonical_name(*c.expected.command));
    }
  }
  // Every entry of the subcommand table must appear among the collected names. A table entry that
  // no case covers fails with its own name.
  for (const auto& entry : subcommand_table()) {
    EXPECT_NE(std::find(seen.begin(), seen.end(), entry.spec.name), seen.end()) << entry.spec.name;
  }
}

}  // namespace
}  // namespace tamctl::cli
