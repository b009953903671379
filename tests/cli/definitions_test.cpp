// The subcommand definitions themselves: names, aliases, relations, and the
// extraction paths that only a disagreement between definition and record
// could reach.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <variant>

#include "cli/cli.hpp"

namespace tamctl::cli {
namespace {

TEST(Definitions, NamesAndAliasesAreExactlyTheDocumentedOnes) {
  const struct {
    const char* name;
    std::vector<std::string> aliases;
  } expected[] = {
      {"list_games", {"list-games"}},
      {"check_updates", {"check-updates"}},
      {"install_update", {"install-update"}},
      {"launch", {}},
      {"stop_instance", {"stop-instance"}},
      {"focus_instance", {"focus-instance"}},
      {"list_instances", {"list-instances"}},
      {"fetch_news", {"fetch-news"}},
      {"get_news", {"get-news"}},
      {"get_important", {"get-important"}},
      {"get_settings", {"get-settings"}},
      {"set_settings", {"set-settings"}},
      {"verify_files", {"verify-files"}},
      {"migrate_existing", {"migrate-existing"}},
      {"self_update_check", {"self-update-check"}},
      {"apply_self_update", {"apply-self-update"}},
      {"cancel_operation", {"cancel-operation"}},
      {"snapshot", {}},
      {"subscribe", {"watch"}},
      {"dev.validate_catalog", {"dev.validate-catalog", "validate-catalog"}},
      {"dev.verify_manifest", {"dev.verify-manifest", "verify-manifest"}},
      {"dev.kms_sign", {"dev-kms-sign"}},
      {"dev.keygen", {"dev-keygen"}},
      {"dev.resolve_runtime", {"dev.resolve-runtime", "resolve-runtime"}},
      {"dev.watch", {}},
      {"dev.embed_seed", {"dev-embed-seed"}},
      {"dev.sign_release", {"dev-sign-release"}},
      {"dev.publish_production", {}},
  };
  auto table = subcommand_table();
  ASSERT_EQ(table.size(), std::size(expected));
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].spec.name, expected[i].name);
    EXPECT_EQ(table[i].spec.hidden_aliases, expected[i].aliases) << expected[i].name;
  }
}

// A line is parsed first against only the subcommands it names, which
// yields the same as the whole table only while no word names two.
TEST(Definitions, NoWordNamesTwoSubcommands) {
  std::set<std::string> words;
  for (const auto& entry : subcommand_table()) {
    EXPECT_TRUE(words.insert(entry.spec.name).second) << entry.spec.name;
    for (const auto& alias : entry.spec.hidden_aliases) EXPECT_TRUE(words.insert(alias).second) << alias;
  }
}

TEST(Definitions, EveryRelationNamesAnArgumentOfTheSameCommand) {
  for (const auto& entry : subcommand_table()) {
    std::set<std::string> ids;
    for (const auto& arg : entry.spec.args) EXPECT_TRUE(ids.insert(arg.id).second) << arg.id;
    for (const auto& arg : entry.spec.args) {
      for (const auto& id : arg.requires_ids) EXPECT_TRUE(ids.contains(id)) << entry.spec.name << " " << id;
      for (const auto& id : arg.conflicts_ids) EXPECT_TRUE(ids.contains(id)) << entry.spec.name << " " << id;
      EXPECT_FALSE(arg.global);
    }
  }
}

TEST(Definitions, ExtractionReportsWhatTheParserShouldHaveCaught) {
  const struct {
    ParsedLine line;
    ParseErrorKind kind;
    std::string message;
  } cases[] = {
      {ParsedLine{}, ParseErrorKind::missing_subcommand, "a subcommand is required but one was not provided"},
      {ParsedLine{{}, "nope", {}}, ParseErrorKind::invalid_subcommand, "the subcommand 'nope' wasn't recognized"},
      {ParsedLine{{}, "install_update", {}}, ParseErrorKind::missing_required_argument,
       "the following required argument was not provided: game"},
  };
  for (const auto& c : cases) {
    auto command = cli_command_from_matches(c.line);
    ASSERT_FALSE(command.has_value());
    EXPECT_EQ(command.error().kind, c.kind);
    EXPECT_EQ(command.error().message, c.message);
    EXPECT_TRUE(command.error().rendered.ends_with(
        "\n\nUsage: tamctl [OPTIONS] [COMMAND]\n\nFor more information, try '--help'."));
  }
}

// The table's order is the variant's order (so a parsed command's index is
// its place in help), each record names its own command, and exactly the
// five operator tools carry the operator role.
TEST(Definitions, TablePositionsNamesAndRolesAgreeWithTheRecords) {
  std::set<std::string> operator_tools;
  auto table = subcommand_table();
  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto& entry = table[i];
    Matches sub;
    // Fill every required argument so extraction yields the record.
    for (const auto& arg : entry.spec.args) {
      if (arg.required) sub.add(arg.id, "x", 0);
    }
    auto command = entry.extract(sub);
    ASSERT_TRUE(command.has_value()) << entry.spec.name << ": " << command.error();
    EXPECT_EQ(command->index(), i) << entry.spec.name;
    EXPECT_EQ(canonical_name(*command), entry.spec.name);
    if (role_of(*command) == CommandRole::operator_tool) operator_tools.insert(entry.spec.name);
  }
  EXPECT_EQ(operator_tools, (std::set<std::string>{"dev.kms_sign", "dev.keygen", "dev.embed_seed", "dev.sign_release",
                                                   "dev.publish_production"}));
}

}  // namespace
}  // namespace tamctl::cli
