// The games, launch and instance records: the lines the owner writes, the
// client's reading of its answers from JSON text, and the owner's reading
// of params from a JSON value.
#include "protocol/games_contract.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "support/record_table.hpp"

namespace {

using namespace launcher_core::protocol;
using namespace reading;

// Used for every digest and expected-version field, so the expected lines can be built by
// concatenation.
const std::string kDigest(64, 'c');

// Every field but the window title is fixed, so rows differ only in whether `window_title` is
// written.
InstanceSummary instance(std::optional<std::string> title) {
  return InstanceSummary{"inst-1", "quon", "beta", "main", 4242, "running", kDigest, std::move(title)};
}

// Empty optionals are handled per record. LaunchResponse drops operation_id and InstanceSummary
// drops window_title. LaunchRequest writes null for each empty optional, and StopInstanceResponse
// writes `exit_code` as null. Numbers are written in full, including 18446744073709551615, the
// largest u64, and a negative exit code.
TEST(GamesContract, WritersGiveTheCompactLines) {
  const GameSummary tamsel{"tamsel", "tamsel", {"live", "beta"}};
  // Fields are given in member order; the trailing nullopt is operation_id, which the next lines
  // set on a copy.
  const LaunchResponse launched{
      "inst-0f8fad5b-d9cb-469f-a165-70867728950e", "tamsel", "live", "default", 777, kDigest, 1700000000, std::nullopt};
  LaunchResponse launched_with_id = launched;
  launched_with_id.operation_id = "op-9";

  // Each row pairs a label, a record and its exact expected line; the quotes inside the window
  // title come out escaped.
  const WriteCase cases[] = {
      written("game summary", tamsel, R"({"id":"tamsel","name":"tamsel","channels":["live","beta"]})"),
      written(
          "list of games", ListGamesResponse{{tamsel, GameSummary{"quon", "quon", {}}}},
          R"({"games":[{"id":"tamsel","name":"tamsel","channels":["live","beta"]},{"id":"quon","name":"quon","channels":[]}]})"),
      written("no games", ListGamesResponse{}, R"({"games":[]})"),
      written("launch request: always seven keys", LaunchRequest{"tamsel", "live", "default", {}, {}, {}, {}},
              R"({"game":"tamsel","channel":"live","profile":"default","extra_args":[],"operation_id":null,)"
              R"("expected_version":null,"expected_generation":null})"),
      written(
          "launch request with every value",
          LaunchRequest{"quon", "beta", "p-2", {"--fullscreen", "a b"}, "op-1", kDigest, 18446744073709551615u},
          R"({"game":"quon","channel":"beta","profile":"p-2","extra_args":["--fullscreen","a b"],"operation_id":"op-1",)"
          R"("expected_version":")" +
              kDigest + R"(","expected_generation":18446744073709551615})"),
      written("launch response without operation id: seven keys", launched,
              R"({"instance_id":"inst-0f8fad5b-d9cb-469f-a165-70867728950e","game":"tamsel","channel":"live",)"
              R"("profile":"default","pid":777,"version":")" +
                  kDigest + R"(","started_at":1700000000})"),
      written("launch response with operation id", launched_with_id,
              R"({"instance_id":"inst-0f8fad5b-d9cb-469f-a165-70867728950e","game":"tamsel","channel":"live",)"
              R"("profile":"default","pid":777,"version":")" +
                  kDigest + R"(","started_at":1700000000,"operation_id":"op-9"})"),
      written("stop request", StopInstanceRequest{"inst-1", false}, R"({"instance_id":"inst-1","force":false})"),
      written("stop response, still running", StopInstanceResponse{"inst-1", false, std::nullopt},
              R"({"instance_id":"inst-1","stopped":false,"exit_code":null})"),
      written("stop response with a negative exit code", StopInstanceResponse{"inst-1", true, -1},
              R"({"instance_id":"inst-1","stopped":true,"exit_code":-1})"),
      written("focus request", FocusInstanceRequest{"inst-1"}, R"({"instance_id":"inst-1"})"),
      written("focus response", FocusInstanceResponse{"inst-1", true}, R"({"instance_id":"inst-1","focused":true})"),
      written("list instances of every game", ListInstancesRequest{}, R"({"game":null})"),
      written(
          "instance without a window title: seven keys", instance(std::nullopt),
          R"({"instance_id":"inst-1","game":"quon","channel":"beta","profile":"main","pid":4242,"status":"running",)"
          R"("version_digest":")" +
              kDigest + R"("})"),
      written("instance list with a window title", ListInstancesResponse{{instance("Quon \"Beta\"")}},
              R"({"instances":[{"instance_id":"inst-1","game":"quon","channel":"beta","profile":"main","pid":4242,)"
              R"("status":"running","version_digest":")" +
                  kDigest + R"(","window_title":"Quon \"Beta\""}]})"),
  };
  run(cases);
}

// The rows show how each reader takes its input: From::text failures carry a line and column,
// while From::value and From::content failures do not. In text a repeated key is refused, but once
// params are a JSON value the later `game` wins.
TEST(GamesContract, ReadersFollowTheirTables) {
  // Seven elements read as a whole LaunchResponse, with the trailing operation_id left off and a
  // negative started_at accepted, while six fail on length asking for 8.
  const std::string seven = R"(["i","g","c","p",1,"d",-5])";
  // Defaults depend on the form. An object may leave out extra_args and the optional LaunchRequest
  // members, but an array of three fails asking for a fourth element. A one-element stop array
  // reads with `force` false, yet a StopInstanceResponse array needs exit_code even as null. Null
  // is not taken as a default: `extra_args` or `force` set to null fails. The number limits are
  // pid as u32, exit code as i32 (2147483648 fails) and expected_generation as u64 (-1 fails).
  const ReadCase cases[] = {
      {"operation_id null is absent", read<LaunchResponse, From::text>,
       R"({"instance_id":"i","game":"g","channel":"c","profile":"p","pid":1,"version":"d","started_at":-5,"operation_id":null})",
       R"({"instance_id":"i","game":"g","channel":"c","profile":"p","pid":1,"version":"d","started_at":-5})"},
      {"launch response array of seven", read<LaunchResponse, From::text>, seven,
       R"({"instance_id":"i","game":"g","channel":"c","profile":"p","pid":1,"version":"d","started_at":-5})"},
      {"launch response array of six", read<LaunchResponse, From::text>, R"(["i","g","c","p",1,"d"])",
       "invalid length 6, expected struct LaunchResponse with 8 elements at line 1 column 23"},
      {"a pid beyond u32", read<LaunchResponse, From::text>,
       R"({"instance_id":"i","game":"g","channel":"c","profile":"p","pid":4294967296,"version":"d","started_at":0})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 74"},
      {"window_title null is absent", read<InstanceSummary, From::text>,
       R"({"instance_id":"i","game":"g","channel":"c","profile":"p","pid":1,"status":"stopped","version_digest":"d","window_title":null})",
       R"({"instance_id":"i","game":"g","channel":"c","profile":"p","pid":1,"status":"stopped","version_digest":"d"})"},
      {"instance array of six", read<InstanceSummary, From::text>, R"(["i","g","c","p",1,"s"])",
       "invalid length 6, expected struct InstanceSummary with 8 elements at line 1 column 23"},
      {"launch request with only game, channel, profile", read<LaunchRequest, From::value>,
       R"({"profile":"p","channel":"live","game":"tamsel"})",
       R"({"game":"tamsel","channel":"live","profile":"p","extra_args":[],"operation_id":null,"expected_version":null,"expected_generation":null})"},
      {"launch request without profile", read<LaunchRequest, From::value>, R"({"game":"tamsel","channel":"live"})",
       "missing field `profile`"},
      {"launch request lacking game and profile", read<LaunchRequest, From::value>, R"({"channel":"live"})",
       "missing field `game`"},
      {"launch request array of three: operation_id has no default", read<LaunchRequest, From::value>,
       R"(["tamsel","live","p"])", "invalid length 4, expected struct LaunchRequest with 7 elements"},
      {"launch request array of seven", read<LaunchRequest, From::value>, R"(["tamsel","live","p",["-x"],null,null,3])",
       R"({"game":"tamsel","channel":"live","profile":"p","extra_args":["-x"],"operation_id":null,"expected_version":null,"expected_generation":3})"},
      {"extra_args null", read<LaunchRequest, From::value>,
       R"({"game":"g","channel":"c","profile":"p","extra_args":null})", "invalid type: null, expected a sequence"},
      {"a negative expected_generation", read<LaunchRequest, From::value>,
       R"({"game":"g","channel":"c","profile":"p","expected_generation":-1})",
       "invalid value: integer `-1`, expected u64"},
      {"in params a repeated key keeps the later value", read<LaunchRequest, From::value>,
       R"({"game":"g","game":"tamsel","channel":"c","profile":"p"})",
       R"({"game":"tamsel","channel":"c","profile":"p","extra_args":[],"operation_id":null,"expected_version":null,"expected_generation":null})"},
      {"in text a repeated key is refused", read<LaunchRequest, From::text>,
       R"({"game":"g","game":"tamsel","channel":"c","profile":"p"})", "duplicate field `game` at line 1 column 18"},
      {"stop without force", read<StopInstanceRequest, From::value>, R"({"instance_id":"i"})",
       R"({"instance_id":"i","force":false})"},
      {"stop array of one", read<StopInstanceRequest, From::value>, R"(["i"])", R"({"instance_id":"i","force":false})"},
      {"stop with force null", read<StopInstanceRequest, From::value>, R"({"instance_id":"i","force":null})",
       "invalid type: null, expected a boolean"},
      {"stop response array of two", read<StopInstanceResponse, From::text>, R"(["i",true])",
       "invalid length 2, expected struct StopInstanceResponse with 3 elements at line 1 column 10"},
      {"stop response array with null", read<StopInstanceResponse, From::text>, R"(["i",true,null])",
       R"({"instance_id":"i","stopped":true,"exit_code":null})"},
      {"exit code beyond i32", read<StopInstanceResponse, From::text>,
       R"({"instance_id":"i","stopped":true,"exit_code":2147483648})",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 56"},
      {"list instances from an empty object", read<ListInstancesRequest, From::value>, "{}", R"({"game":null})"},
      {"list instances with game null", read<ListInstancesRequest, From::value>, R"({"game":null,"other":1})",
       R"({"game":null})"},
      {"list instances from an empty array", read<ListInstancesRequest, From::value>, "[]",
       "invalid length 0, expected struct ListInstancesRequest with 1 element"},
      {"focus request from an empty array", read<FocusInstanceRequest, From::text>, "[]",
       "invalid length 0, expected struct FocusInstanceRequest with 1 element at line 1 column 2"},
      {"list games without games", read<ListGamesResponse, From::text>, "{}",
       "missing field `games` at line 1 column 2"},
      {"a list element that is no record", read<ListGamesResponse, From::text>,
       R"({"games":[{"id":"a","name":"a","channels":[]},5]})",
       "invalid type: integer `5`, expected struct GameSummary at line 1 column 47"},
      {"games null is no list", read<ListGamesResponse, From::content>, R"({"games":null})",
       "invalid type: null, expected a sequence"},
      {"a trailing comma in the list", read<ListGamesResponse, From::text>,
       R"({"games":[{"id":"a","name":"a","channels":[]},]})", "trailing comma at line 1 column 47"},
  };
  run(cases);
}

// Answers arrive through an entry point in which `null`, and only that, is
// absent.
TEST(GamesContract, OptionalAnswersTreatOnlyNullAsAbsent) {
  namespace j = launcher_core::json;
  // Renders a present answer as its written line and an absent one as the word `absent`, so
  // presence and content share one expected string.
  auto absent_or_written = [](const std::optional<ListGamesResponse>& answer) {
    return answer ? j::to_text(*answer) : "absent";
  };
  // Only the literal `null`, optionally after whitespace, reads as no answer. The string "null",
  // an empty object and misspellings are failures, not absent answers.
  const struct {
    const char* what;
    std::string input;
    std::string expected;
  } cases[] = {
      {"null", "null", "absent"},
      {"null after whitespace", " \t\r\nnull", "absent"},
      {"a record", R"({"games":[]})", R"({"games":[]})"},
      {"text ending inside null", "nu", "EOF while parsing a value at line 1 column 2"},
      {"a misspelt null", "nil", "expected ident at line 1 column 2"},
      {"whitespace inside null", "n ull", "expected ident at line 1 column 2"},
      {"upper-case NULL", "NULL", "expected value at line 1 column 1"},
      {"the text null in a string", R"("null")",
       "invalid type: string \"null\", expected struct ListGamesResponse at line 1 column 6"},
      {"an empty object", "{}", "missing field `games` at line 1 column 2"},
  };
  for (const auto& c : cases) {
    // The columns show where reading stopped. In `nil` and `n ull` the second character breaks the
    // literal (column 2), `nu` ends at its last character (column 2), and `NULL` fails at once
    // (column 1).
    EXPECT_EQ(shown(j::from_text<std::optional<ListGamesResponse>>(c.input), absent_or_written), c.expected) << c.what;
  }
}

}  // namespace
