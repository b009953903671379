// Command lines the parser rejects, each with its exact error kind and
// message. Help requests come back the same way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli.hpp"

namespace tamctl::cli {
namespace {

using K = ParseErrorKind;

// One rejected line: the words after the program name, plus the exact error kind and message
// expected.
struct Rejected {
  std::vector<std::string> words;
  ParseErrorKind kind;
  std::string message;
};

// These helpers build the exact message text for each error kind. An option is named with its
// value placeholder, as in "--root <ROOT>", while a flag such as "--dev" has no placeholder. For
// example, twice("--root <ROOT>") gives "the argument '--root <ROOT>' cannot be used multiple
// times".
std::string unexpected(const std::string& word) { return "unexpected argument '" + word + "' found"; }
std::string missing(const std::string& arg) { return "the following required argument was not provided: " + arg; }
std::string needs(const std::string& arg, const std::string& other) {
  return "the argument '" + arg + "' cannot be used without '" + other + "'";
}
std::string twice(const std::string& arg) { return "the argument '" + arg + "' cannot be used multiple times"; }
std::string no_value(const std::string& arg) { return "a value is required for '" + arg + "' but none was supplied"; }
// The reason is appended after "': ". For example, bad("7x", "--limit <LIMIT>", kDigits) gives
// "invalid value '7x' for '--limit <LIMIT>': only decimal digits are accepted".
std::string bad(const std::string& value, const std::string& arg, const std::string& reason) {
  return "invalid value '" + value + "' for '" + arg + "': " + reason;
}
std::string unknown_command(const std::string& word) { return "the subcommand '" + word + "' wasn't recognized"; }

// Reasons given by unsigned 64-bit number options and by path options. Which one appears depends
// on how the value fails, as traced in the cases below.
const std::string kDigits = "only decimal digits are accepted";
const std::string kEmpty = "cannot parse a number from an empty value";
const std::string kNegative = "a negative number is not accepted";
const std::string kTooLarge = "number too large for an unsigned 64-bit value";
const std::string kTruth = "expected 'true' or 'false'";
const std::string kEmptyPath = "a path must not be empty";

// "-h" and a bare "--" are not special at top level. A following option word is never taken as a
// value, so "--root --dev" reports a missing value. Global options count once across the whole
// line, even when one copy sits after the subcommand. `--daemon` is only accepted before the
// subcommand.
const Rejected kTopLevel[] = {
    {{"--bogus"}, K::unknown_argument, unexpected("--bogus")},
    {{"-h"}, K::unknown_argument, unexpected("-h")},
    {{"--"}, K::unknown_argument, unexpected("--")},
    {{"--root"}, K::missing_value, no_value("--root <ROOT>")},
    {{"--root", "--dev"}, K::missing_value, no_value("--root <ROOT>")},
    {{"--root", ""}, K::invalid_value, bad("", "--root <ROOT>", kEmptyPath)},
    {{"--root", "a", "list_games", "--root", "b"}, K::argument_given_twice, twice("--root <ROOT>")},
    {{"--dev", "list_games", "--dev"}, K::argument_given_twice, twice("--dev")},
    {{"--dev=1"}, K::unexpected_value, "unexpected value '1' for '--dev' found; no more were expected"},
    {{"--help=x"}, K::unexpected_value, "unexpected value 'x' for '--help' found; no more were expected"},
    {{"list_games", "--daemon"}, K::unknown_argument, unexpected("--daemon")},
    {{"dev.kms-sign"}, K::invalid_subcommand, unknown_command("dev.kms-sign")},
    {{"dev-watch"}, K::invalid_subcommand, unknown_command("dev-watch")},
    {{"dev-publish-production"}, K::invalid_subcommand, unknown_command("dev-publish-production")},
    {{"dev.publish-production"}, K::invalid_subcommand, unknown_command("dev.publish-production")},
    {{"List_games"}, K::invalid_subcommand, unknown_command("List_games")},
    {{"list_games", "--game", "G"}, K::unknown_argument, unexpected("--game")},
    {{"get_settings", "x"}, K::unknown_argument, unexpected("x")},
    {{"snapshot", "x"}, K::unknown_argument, unexpected("x")},
    {{"snapshot", "--since", "1"}, K::unknown_argument, unexpected("--since")},
};

// Options that depend on another fail with `missing_dependency`, which names both. Required
// options are reported one at a time: with only `--channel` given, `--game` is named, and with
// only `--game`, `--channel` is named. A misspelled option such as "--public_key" is unknown even
// when the rest of the line is valid.
const Rejected kGameAndInstance[] = {
    {{"check_updates", "--key-id", "k"}, K::missing_dependency, needs("--key-id <KEY_ID>", "--origin <ORIGIN>")},
    {{"check_updates", "--public-key", "p"},
     K::missing_dependency,
     needs("--public-key <PUBLIC_KEY>", "--origin <ORIGIN>")},
    {{"install_update", "--public_key", "K", "--game", "g", "--channel", "c"},
     K::unknown_argument,
     unexpected("--public_key")},
    {{"install_update", "--channel", "c"}, K::missing_required_argument, missing("--game <GAME>")},
    {{"install_update", "--game", "g"}, K::missing_required_argument, missing("--channel <CHANNEL>")},
    {{"install_update", "--game", "g", "--channel", "c", "--version"},
     K::missing_value,
     no_value("--version <VERSION>")},
    {{"install_update", "--game", "g", "--channel", "c", "--manifest-sig", "s"},
     K::missing_dependency,
     needs("--manifest-sig <MANIFEST_SIG>", "--manifest <MANIFEST>")},
    {{"install_update", "--game", "g", "--channel", "c", "--key-id", "k"},
     K::missing_dependency,
     needs("--key-id <KEY_ID>", "--manifest <MANIFEST>")},
    {{"install_update", "--game", "g", "--channel", "c", "--public-key", "p"},
     K::missing_dependency,
     needs("--public-key <PUBLIC_KEY>", "--manifest <MANIFEST>")},
    {{"install_update", "--game", "g", "--channel", "c", "--artifact-dir", "a"},
     K::missing_dependency,
     needs("--artifact-dir <ARTIFACT_DIR>", "--manifest <MANIFEST>")},
    {{"launch"}, K::missing_required_argument, missing("--game <GAME>")},
    {{"launch", "--game", "G", "a"}, K::unknown_argument, unexpected("a")},
    {{"launch", "--game", "G", "--expected-generation", "-1"},
     K::invalid_value,
     bad("-1", "--expected-generation <EXPECTED_GENERATION>", kNegative)},
    {{"launch", "--game", "G", "--expected-generation", "--dev"},
     K::missing_value,
     no_value("--expected-generation <EXPECTED_GENERATION>")},
    {{"launch", "--game", "-x"}, K::missing_value, no_value("--game <GAME>")},
    {{"launch", "--game", "G", "--expected-generation=-1"},
     K::invalid_value,
     bad("-1", "--expected-generation <EXPECTED_GENERATION>", kNegative)},
    {{"launch", "--game", "G", "--expected-generation", "7x"},
     K::invalid_value,
     bad("7x", "--expected-generation <EXPECTED_GENERATION>", kDigits)},
    {{"launch", "--game", "G", "--expected-generation", ""},
     K::invalid_value,
     bad("", "--expected-generation <EXPECTED_GENERATION>", kEmpty)},
    {{"launch", "--game", "G", "--expected-generation", "18446744073709551616"},
     K::invalid_value,
     bad("18446744073709551616", "--expected-generation <EXPECTED_GENERATION>", kTooLarge)},
    {{"launch", "--game", "G", "--expected-generation", "0x10"},
     K::invalid_value,
     bad("0x10", "--expected-generation <EXPECTED_GENERATION>", kDigits)},
    {{"launch", "--game", "G", "--expected-generation", " 7"},
     K::invalid_value,
     bad(" 7", "--expected-generation <EXPECTED_GENERATION>", kDigits)},
    {{"launch", "--game", "G", "--expected-generation", "+"},
     K::invalid_value,
     bad("+", "--expected-generation <EXPECTED_GENERATION>", "a sign must be followed by digits")},
    {{"stop_instance"}, K::missing_required_argument, missing("<INSTANCE_ID>")},
    {{"stop_instance", "X", "Y"}, K::unknown_argument, unexpected("Y")},
    {{"stop_instance", "X", "--force", "--force"}, K::argument_given_twice, twice("--force")},
    {{"stop_instance", "X", "--force=true"},
     K::unexpected_value,
     "unexpected value 'true' for '--force' found; no more were expected"},
    {{"focus_instance"}, K::missing_required_argument, missing("<INSTANCE_ID>")},
    {{"focus_instance", "X", "Y"}, K::unknown_argument, unexpected("Y")},
    {{"list_instances", "--game", "a", "--game", "b"}, K::argument_given_twice, twice("--game <GAME>")},
    {{"list_instances", "--game", "\xff"},
     K::invalid_utf8,
     "invalid UTF-8 was detected in the value of '--game <GAME>'"},
};

// `--feed` requires `--game`, and the feed's sig, key and image options require `--feed`. The
// `--feed-sig` case supplies `--game` so that only the dependency on `--feed` is unmet.
const Rejected kNewsSettingsMigration[] = {
    {{"fetch_news", "--feed", "f"}, K::missing_dependency, needs("--feed <FEED>", "--game <GAME>")},
    {{"fetch_news", "--game", "g", "--feed-sig", "s"},
     K::missing_dependency,
     needs("--feed-sig <FEED_SIG>", "--feed <FEED>")},
    {{"fetch_news", "--key-id", "k"}, K::missing_dependency, needs("--key-id <KEY_ID>", "--feed <FEED>")},
    {{"fetch_news", "--public-key", "p"}, K::missing_dependency, needs("--public-key <PUBLIC_KEY>", "--feed <FEED>")},
    {{"fetch_news", "--image-dir", "i"}, K::missing_dependency, needs("--image-dir <IMAGE_DIR>", "--feed <FEED>")},
    {{"get_news", "--limit", "-1"}, K::invalid_value, bad("-1", "--limit <LIMIT>", kNegative)},
    {{"get_news", "--limit=-1"}, K::invalid_value, bad("-1", "--limit <LIMIT>", kNegative)},
    {{"get_news", "--limit", "5x"}, K::invalid_value, bad("5x", "--limit <LIMIT>", kDigits)},
    {{"get_news", "--limit", ""}, K::invalid_value, bad("", "--limit <LIMIT>", kEmpty)},
    {{"get_news", "--limit", "18446744073709551616"},
     K::invalid_value,
     bad("18446744073709551616", "--limit <LIMIT>", kTooLarge)},
    {{"get_news", "--game", "a", "--game", "b"}, K::argument_given_twice, twice("--game <GAME>")},
    {{"set_settings", "--poll-minutes", "4294967296"},
     K::invalid_value,
     bad("4294967296", "--poll-minutes <POLL_MINUTES>", "4294967296 is not in 0..=4294967295")},
    {{"set_settings", "--poll-minutes", "-1"},
     K::invalid_value,
     bad("-1", "--poll-minutes <POLL_MINUTES>", "-1 is not in 0..=4294967295")},
    {{"set_settings", "--poll-minutes=-1"},
     K::invalid_value,
     bad("-1", "--poll-minutes <POLL_MINUTES>", "-1 is not in 0..=4294967295")},
    {{"set_settings", "--poll-minutes", "0x10"},
     K::invalid_value,
     bad("0x10", "--poll-minutes <POLL_MINUTES>", kDigits)},
    {{"set_settings", "--poll-minutes", "9223372036854775808"},
     K::invalid_value,
     bad("9223372036854775808", "--poll-minutes <POLL_MINUTES>", "number too large for a signed 64-bit value")},
    {{"set_settings", "--download-bandwidth-limit-kbps", "4294967296"},
     K::invalid_value,
     bad("4294967296", "--download-bandwidth-limit-kbps <DOWNLOAD_BANDWIDTH_LIMIT_KBPS>",
         "4294967296 is not in 0..=4294967295")},
    {{"set_settings", "--tray-on-close", "yes"},
     K::invalid_value,
     bad("yes", "--tray-on-close <TRAY_ON_CLOSE>", kTruth)},
    {{"set_settings", "--tray-on-close", "1"}, K::invalid_value, bad("1", "--tray-on-close <TRAY_ON_CLOSE>", kTruth)},
    {{"set_settings", "--tray-on-close", "TRUE"},
     K::invalid_value,
     bad("TRUE", "--tray-on-close <TRAY_ON_CLOSE>", kTruth)},
    {{"set_settings", "--tray-on-close"}, K::missing_value, no_value("--tray-on-close <TRAY_ON_CLOSE>")},
    {{"set_settings", "a", "b"}, K::unknown_argument, unexpected("b")},
    {{"verify_files"}, K::missing_required_argument, missing("--game <GAME>")},
    {{"migrate_existing", "--home", "h", "--source", "s"},
     K::argument_conflict,
     "the argument '--source <SOURCE>' cannot be used with '--home <HOME>'"},
    {{"migrate_existing", "--source", "s", "--home", "h"},
     K::argument_conflict,
     "the argument '--home <HOME>' cannot be used with '--source <SOURCE>'"},
    {{"migrate_existing", "--source-kind", "k"},
     K::missing_dependency,
     needs("--source-kind <SOURCE_KIND>", "--source <SOURCE>")},
    {{"migrate_existing", "--dry-run", "word"}, K::unknown_argument, unexpected("word")},
    {{"migrate_existing", "--dry-run", "--dry-run"}, K::argument_given_twice, twice("--dry-run")},
    {{"migrate_existing", "--manifest-sig", "s"},
     K::missing_dependency,
     needs("--manifest-sig <MANIFEST_SIG>", "--manifest <MANIFEST>")},
    {{"migrate_existing", "--key-id", "k"}, K::missing_dependency, needs("--key-id <KEY_ID>", "--manifest <MANIFEST>")},
    {{"migrate_existing", "--public-key", "p"},
     K::missing_dependency,
     needs("--public-key <PUBLIC_KEY>", "--manifest <MANIFEST>")},
    {{"migrate_existing", "--artifact-dir", "a"},
     K::missing_dependency,
     needs("--artifact-dir <ARTIFACT_DIR>", "--manifest <MANIFEST>")},
};

// The self-update commands make their signing options depend on `--manifest`, in the same way
// `install_update` does.
const Rejected kUpdateEventDev[] = {
    {{"self_update_check", "--manifest-sig", "s"},
     K::missing_dependency,
     needs("--manifest-sig <MANIFEST_SIG>", "--manifest <MANIFEST>")},
    {{"self_update_check", "--key-id", "k"},
     K::missing_dependency,
     needs("--key-id <KEY_ID>", "--manifest <MANIFEST>")},
    {{"self_update_check", "--public-key", "p"},
     K::missing_dependency,
     needs("--public-key <PUBLIC_KEY>", "--manifest <MANIFEST>")},
    {{"self_update_check", "--artifact-dir", "a"},
     K::missing_dependency,
     needs("--artifact-dir <ARTIFACT_DIR>", "--manifest <MANIFEST>")},
    {{"apply_self_update", "--manifest-sig", "s"},
     K::missing_dependency,
     needs("--manifest-sig <MANIFEST_SIG>", "--manifest <MANIFEST>")},
    {{"apply_self_update", "--key-id", "k"},
     K::missing_dependency,
     needs("--key-id <KEY_ID>", "--manifest <MANIFEST>")},
    {{"apply_self_update", "--public-key", "p"},
     K::missing_dependency,
     needs("--public-key <PUBLIC_KEY>", "--manifest <MANIFEST>")},
    {{"self_update_check", "--origin", "a", "--origin", "b"}, K::argument_given_twice, twice("--origin <ORIGIN>")},
    {{"cancel_operation"}, K::missing_required_argument, missing("--operation-id <OPERATION_ID>")},
    {{"subscribe", "--since", "18446744073709551616"},
     K::invalid_value,
     bad("18446744073709551616", "--since <SINCE>", kTooLarge)},
    {{"watch", "--since", "7x"}, K::invalid_value, bad("7x", "--since <SINCE>", kDigits)},
    {{"subscribe", "--since", ""}, K::invalid_value, bad("", "--since <SINCE>", kEmpty)},
    {{"subscribe", "--since", "-1"}, K::invalid_value, bad("-1", "--since <SINCE>", kNegative)},
    {{"subscribe", "--since", "-x"}, K::missing_value, no_value("--since <SINCE>")},
    {{"dev.validate_catalog"}, K::missing_required_argument, missing("<CATALOG_PATH>")},
    {{"dev.verify_manifest", "b"}, K::missing_required_argument, missing("<SIG_PATH>")},
    {{"dev.verify_manifest", "b", "s", "c"}, K::unknown_argument, unexpected("c")},
    {{"dev.resolve_runtime"}, K::missing_required_argument, missing("--descriptor <DESCRIPTOR>")},
    {{"resolve-runtime", "d"}, K::unknown_argument, unexpected("d")},
    {{"dev.watch", "--raw", "true"}, K::unknown_argument, unexpected("true")},
    {{"dev.watch", "--raw", "--raw"}, K::argument_given_twice, twice("--raw")},
};

// Missing requirements are reported one at a time, which is why each case supplies all but one. An
// empty value for a positional or option holding a `Path` fails as an empty path, while `--seed
// ""` is accepted. `--flavor` may not repeat, unlike the list options such as `--platform` and
// `--manifest`.
const Rejected kOperatorTools[] = {
    {{"dev.kms_sign", "--role", "catalog", "--key-id", "k"}, K::missing_required_argument, missing("<FILE>")},
    {{"dev.kms_sign", "", "--role", "catalog", "--key-id", "k"}, K::invalid_value, bad("", "<FILE>", kEmptyPath)},
    {{"dev.kms_sign", "f", "--key-id", "k"}, K::missing_required_argument, missing("--role <ROLE>")},
    {{"dev.kms_sign", "f", "--role", "catalog"}, K::missing_required_argument, missing("--key-id <KEY_ID>")},
    {{"dev.keygen", "--out", ""}, K::invalid_value, bad("", "--out <OUT>", kEmptyPath)},
    {{"dev.embed_seed"}, K::missing_required_argument, missing("--staged <STAGED>")},
    {{"dev.embed_seed", "--staged", "d", "--min-sequence", "-1"},
     K::invalid_value,
     bad("-1", "--min-sequence <MIN_SEQUENCE>", kNegative)},
    {{"dev.embed_seed", "--staged", "d", "--min-sequence=-1"},
     K::invalid_value,
     bad("-1", "--min-sequence <MIN_SEQUENCE>", kNegative)},
    {{"dev.embed_seed", "--staged", "d", "--min-sequence", "7x"},
     K::invalid_value,
     bad("7x", "--min-sequence <MIN_SEQUENCE>", kDigits)},
    {{"dev.embed_seed", "--staged", "d", "--min-sequence", "18446744073709551616"},
     K::invalid_value,
     bad("18446744073709551616", "--min-sequence <MIN_SEQUENCE>", kTooLarge)},
    {{"dev.sign_release"}, K::missing_required_argument, missing("--artifacts <ARTIFACTS>")},
    {{"dev.sign_release", "--artifacts", "d", "--apple-finalize-distributable", "true"},
     K::unknown_argument,
     unexpected("true")},
    {{"dev.sign_release", "--artifacts", "d", "--apple-distributable", ""},
     K::invalid_value,
     bad("", "--apple-distributable <APPLE_DISTRIBUTABLE>", kEmptyPath)},
    {{"dev.publish_production", "--catalog", "a:b"}, K::missing_required_argument, missing("--key-id <KEY_ID>")},
    {{"dev.publish_production", "--key-id", "k"}, K::missing_required_argument, missing("--catalog <CATALOG>")},
    {{"dev.publish_production", "--catalog", "a:b", "--key-id", "k", "--flavor", "staff", "--flavor", "public"},
     K::argument_given_twice,
     twice("--flavor <FLAVOR>")},
};

// The template takes each fixed array by reference together with its size, so the case tables need
// no conversion into vectors.
template <std::size_t N>
void expect_all_rejected(const Rejected (&cases)[N]) {
  for (const auto& c : cases) {
    // Builds the full argv inline, with "tamctl" first, as `cli_from_matches` expects.
    std::vector<std::string> args{"tamctl"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    std::string shown;
    for (const auto& w : c.words) shown += w + " ";
    auto parsed = cli_from_matches(args);
    // `ASSERT_FALSE` ends the test if a line is accepted, before `error()` is read from a
    // successful result.
    ASSERT_FALSE(parsed.has_value()) << shown;
    // Kind and message are checked separately, so a failure shows which of the two differs.
    EXPECT_EQ(parsed.error().kind, c.kind) << shown;
    EXPECT_EQ(parsed.error().message, c.message) << shown;
  }
}

TEST(ArgvRejected, TopLevel) { expect_all_rejected(kTopLevel); }
TEST(ArgvRejected, GameInstallAndInstanceCommands) { expect_all_rejected(kGameAndInstance); }
TEST(ArgvRejected, NewsSettingsVerificationAndMigration) { expect_all_rejected(kNewsSettingsMigration); }
TEST(ArgvRejected, SelfUpdateOperationEventAndDevCommands) { expect_all_rejected(kUpdateEventDev); }
TEST(ArgvRejected, OperatorTools) { expect_all_rejected(kOperatorTools); }

// `error().rendered` is "error: " plus the message, then a blank line, the usage of the command
// the error arose in, another blank line, and a help hint. An unknown subcommand falls back to the
// top-level usage. A command's usage lists its required options, its positionals and any trailing
// "--" arguments.
TEST(ArgvRejected, ErrorsAreRenderedWithTheUsageOfTheirCommand) {
  const struct {
    std::vector<std::string> args;
    std::string rendered;
  } cases[] = {
      {{"tamctl", "list_games", "--daemon"},
       "error: unexpected argument '--daemon' found\n\nUsage: tamctl list_games [OPTIONS]\n\n"
       "For more information, try '--help'."},
      {{"tamctl", "bogus"},
       "error: the subcommand 'bogus' wasn't recognized\n\nUsage: tamctl [OPTIONS] [COMMAND]\n\n"
       "For more information, try '--help'."},
      {{"tamctl", "launch", "--game", "G", "x"},
       "error: unexpected argument 'x' found\n\nUsage: tamctl launch [OPTIONS] --game <GAME> "
       "[-- <EXTRA_ARGS>...]\n\nFor more information, try '--help'."},
      {{"tamctl", "dev.verify_manifest"},
       "error: the following required argument was not provided: <BYTES_PATH>\n\nUsage: tamctl "
       "dev.verify_manifest [OPTIONS] <BYTES_PATH> <SIG_PATH>\n\nFor more information, try '--help'."},
  };
  // These arguments already start with "tamctl", so they are passed to `cli_from_matches` as they
  // are.
  for (const auto& c : cases) {
    auto parsed = cli_from_matches(c.args);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().rendered, c.rendered);
  }
}

}  // namespace
}  // namespace tamctl::cli
