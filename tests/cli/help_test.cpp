// The generated help: what it must show and what it must hide.
#include "cli/help.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli.hpp"

namespace tamctl::cli {
namespace {

// Prepends the program name, expects parsing to stop with display_help, and returns the rendered
// help; an unexpected success yields empty text, so every later contains check fails too.
std::string help_for(std::vector<std::string> words) {
  words.insert(words.begin(), "tamctl");
  auto parsed = cli_from_matches(words);
  EXPECT_FALSE(parsed.has_value());
  if (parsed) return {};
  EXPECT_EQ(parsed.error().kind, ParseErrorKind::display_help);
  return parsed.error().rendered;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(Help, TopLevelListsCanonicalNamesInOrderAndHidesEveryAlias) {
  std::string help = help_for({"--help"});
  EXPECT_TRUE(help.starts_with("Headless CLI harness for Tamsel Games Launcher\n\nUsage: tamctl [OPTIONS] [COMMAND]"));
  // Each canonical name must appear after the previous one, which checks that help follows the
  // table order.
  std::size_t last = 0;
  for (const auto& entry : subcommand_table()) {
    // The newline and two-space indent anchor the match to the start of a listing line, not to a
    // word inside some description.
    std::size_t at = help.find("\n  " + entry.spec.name);
    ASSERT_NE(at, std::string::npos) << entry.spec.name;
    EXPECT_GT(at, last) << entry.spec.name << " is out of definition order";
    last = at;
    // An alias may not start a listing line, whether followed by a space or ending the line, nor
    // appear after a comma as in an alias list.
    for (const auto& alias : entry.spec.hidden_aliases) {
      EXPECT_FALSE(contains(help, "\n  " + alias + " ")) << alias;
      EXPECT_FALSE(contains(help, "\n  " + alias + "\n")) << alias;
      EXPECT_FALSE(contains(help, ", " + alias)) << alias;
    }
  }
  // `watch` ending subscribe's line, just before the dev.validate entry, would slip past the three
  // checks above.
  EXPECT_FALSE(contains(help, "watch\n  dev.validate")) << "the alias `watch` must not be listed";
  // The padding between option and description is part of each expected text, so these also fix
  // the column alignment.
  for (const char* option :
       {"--root <ROOT>  Override data directory", "--dev          Enable dev diagnostics mode",
        "--json         Output raw JSON conforming to core-api.md", "--daemon       Run as long-lived owner daemon"}) {
    EXPECT_TRUE(contains(help, option)) << option;
  }
  EXPECT_TRUE(contains(help, "dev.kms_sign            Sign one file through the AWS KMS signing key"));
}

// An alias invocation still shows the canonical name in its usage, flags show neither a value name
// nor a false default, and the global --daemon is left out of subcommand help.
TEST(Help, SubcommandHelpShowsItsArgumentsDefaultsAndTheGlobalOptionsButNotDaemon) {
  const struct {
    std::vector<std::string> words;
    std::vector<std::string> shown;
    std::vector<std::string> absent;
  } cases[] = {
      {{"install_update", "--help"},
       {"Usage: tamctl install_update [OPTIONS] --game <GAME> --channel <CHANNEL>", "--version <VERSION>",
        "[default: latest]", "Requires `--manifest` (never silently discarded", "--root <ROOT>", "--dev", "--json"},
       {"--daemon", "install-update"}},
      {{"install-update", "--help"}, {"Usage: tamctl install_update [OPTIONS]"}, {"install-update"}},
      {{"launch", "--game", "G", "--help"},
       {"Usage: tamctl launch [OPTIONS] --game <GAME> [-- <EXTRA_ARGS>...]", "[EXTRA_ARGS]...", "[default: live]",
        "[default: default]"},
       {"--daemon"}},
      {{"stop_instance", "--help"}, {"<INSTANCE_ID>", "--force"}, {"FORCE", "--daemon"}},
      {{"dev.kms_sign", "--help"},
       {"Sign one file through the AWS KMS signing key and write its `.sig` sidecar. Local operator/CI tool: it "
        "shells out to `aws`, and the private key never leaves KMS\n\nUsage: tamctl dev.kms_sign [OPTIONS] "
        "--role <ROLE> --key-id <KEY_ID> <FILE>",
        "[default: alias/tamsel-launcher-signing]", "Sidecar path (default: `<file>.sig`)"},
       {"dev-kms-sign"}},
      {{"dev.sign_release", "--help"},
       {"[default: http://timestamp.digicert.com]", "--apple-finalize-distributable ",
        "Finalize an already-assembled carrier"},
       {"[default: false]"}},
      {{"watch", "--help"}, {"Usage: tamctl subscribe [OPTIONS]", "--since <SINCE>  [default: 0]"}, {}},
  };
  for (const auto& c : cases) {
    std::string help = help_for(c.words);
    // The whole help is printed on failure so the mismatch can be seen in context.
    for (const auto& s : c.shown) EXPECT_TRUE(contains(help, s)) << c.words.front() << ": " << s << "\n" << help;
    for (const auto& s : c.absent) EXPECT_FALSE(contains(help, s)) << c.words.front() << ": " << s << "\n" << help;
  }
}

// Help wins over everything after it, and over missing required arguments;
// an error before it still comes first.
TEST(Help, IsAnsweredWhereItIsWritten) {
  // --help after the subcommand wins over the later unknown --bogus and over the missing required
  // --game and --channel.
  EXPECT_TRUE(help_for({"install_update", "--help", "--bogus"}).starts_with("Usage: tamctl install_update"));
  // At top level --bogus comes before --help, so it is reported as an unknown argument instead of
  // help.
  auto parsed = cli_from_matches(std::vector<std::string>{"tamctl", "--bogus", "--help"});
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error().kind, ParseErrorKind::unknown_argument);
}

}  // namespace
}  // namespace tamctl::cli
