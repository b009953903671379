// The settings records as they are written and read: `LauncherSettings`
// (stored and in the snapshot), `GetSettingsResponse`, `SetSettingsRequest`
// and the stored document's pretty text.
#include <gtest/gtest.h>

#include "protocol/launcher_settings.hpp"
#include "protocol/settings_contract.hpp"
#include "support/record_table.hpp"

namespace {

using namespace launcher_core::protocol;
using namespace reading;

// Two games whose entries set different fields, so the written text shows which per-game fields
// are left out when unset.
PerGameMap two_games() {
  PerGameMap m;
  // Inserted out of order: the written order is the sorted one.
  m["tamsel"] = PerGameSettings{
      {"live", "beta"}, std::nullopt, "windowed", "auto", std::vector<std::string>{}, std::vector<std::string>{"--x"}};
  // quon sets only channels and scale; 2.0 is written with its fraction, as 2.0 and not 2.
  m["quon"] = PerGameSettings{{"beta"}, 2.0, {}, {}, {}, {}};
  return m;
}

// Every top-level setting is moved off its default, so each written value can be told apart from a
// default.
LauncherSettings customised() {
  LauncherSettings s;
  s.poll_minutes = 15;
  s.download_bandwidth_limit_kbps = 500;
  s.tray_on_close = false;
  s.rollout_enrollment = RolloutEnrollment::early;
  s.per_game = two_games();
  return s;
}

// The compact line of default settings; degraded is unset and so left out.
const std::string kDefaults =
    R"({"schema_version":1,"poll_minutes":30,"download_bandwidth_limit_kbps":0,"tray_on_close":true,)"
    R"("rollout_enrollment":"stable","per_game":{}})";
// tamsel's empty jvm_args is written as [] because it is set. Its unset scale is left out, as are
// quon's unset mode, hw_accel and two argument lists.
const std::string kCustomised =
    R"({"schema_version":1,"poll_minutes":15,"download_bandwidth_limit_kbps":500,"tray_on_close":false,)"
    R"("rollout_enrollment":"early","per_game":{"quon":{"channels":["beta"],"scale":2.0},)"
    R"("tamsel":{"channels":["live","beta"],"mode":"windowed","hw_accel":"auto","jvm_args":[],"client_args":["--x"]}}})";

// degraded is written only when it holds a value, false included. The get_settings payload writes
// the same keys as LauncherSettings.
TEST(SettingsRecords, WritersGiveTheCompactLines) {
  LauncherSettings degraded_false = customised();
  degraded_false.degraded = false;
  GetSettingsResponse degraded_true{};
  degraded_true.degraded = true;
  SetSettingsRequest patch;
  patch.tray_on_close = false;
  // An empty map is written as {}, unlike an unset per_game, which is written as null; the patch
  // writes all five keys either way.
  patch.per_game = PerGameMap{};

  const WriteCase cases[] = {
      written("fresh settings: seven keys, degraded left out", LauncherSettings{}, kDefaults),
      written("every value set, per_game sorted by game id", customised(), kCustomised),
      written("a present false degraded is written", degraded_false,
              std::string(kCustomised.substr(0, kCustomised.size() - 1)) + R"(,"degraded":false})"),
      written("get_settings payload: the same keys", GetSettingsResponse{customised()}, kCustomised),
      written("get_settings payload, degraded", degraded_true,
              std::string(kDefaults.substr(0, kDefaults.size() - 1)) + R"(,"degraded":true})"),
      written("empty patch: all five keys null", SetSettingsRequest{},
              R"({"poll_minutes":null,"download_bandwidth_limit_kbps":null,"tray_on_close":null,)"
              R"("rollout_enrollment":null,"per_game":null})"),
      written("patch clearing per_game", patch,
              R"({"poll_minutes":null,"download_bandwidth_limit_kbps":null,"tray_on_close":false,)"
              R"("rollout_enrollment":null,"per_game":{}})"),
  };
  run(cases);
}

// settings_document_text writes two-space indented text with each array element on its own line
// and an empty array as []. It drops degraded even when it is true.
TEST(SettingsRecords, DocumentIsPrettyAndNeverCarriesDegraded) {
  LauncherSettings s = customised();
  // Set to true so the document below shows it dropped even when present.
  s.degraded = true;
  // 3.0 stays 3.0 in the document, as 2.0 does in the compact line.
  s.per_game["quon"].scale = 3.0;
  auto text = settings_document_text(s);
  ASSERT_TRUE(text) << text.error().display();
  EXPECT_EQ(*text, R"({
  "schema_version": 1,
  "poll_minutes": 15,
  "download_bandwidth_limit_kbps": 500,
  "tray_on_close": false,
  "rollout_enrollment": "early",
  "per_game": {
    "quon": {
      "channels": [
        "beta"
      ],
      "scale": 3.0
    },
    "tamsel": {
      "channels": [
        "live",
        "beta"
      ],
      "mode": "windowed",
      "hw_accel": "auto",
      "jvm_args": [],
      "client_args": [
        "--x"
      ]
    }
  }
})");
  auto back = launcher_core::json::from_text<LauncherSettings>(*text);
  ASSERT_TRUE(back) << back.error().display();
  // The document never carries degraded, so the reread settings only equal s once its degraded is
  // cleared.
  s.degraded.reset();
  EXPECT_EQ(*back, s);

  auto fresh = settings_document_text(LauncherSettings{});
  ASSERT_TRUE(fresh);
  // Fresh settings give the six written keys, with an empty per_game written as {}.
  EXPECT_EQ(*fresh, R"({
  "schema_version": 1,
  "poll_minutes": 30,
  "download_bandwidth_limit_kbps": 0,
  "tray_on_close": true,
  "rollout_enrollment": "stable",
  "per_game": {}
})");
}

// The text readers give positions in their failures; the value and content readers do not.
constexpr auto kLauncherText = read<LauncherSettings, From::text>;
constexpr auto kLauncherValue = read<LauncherSettings, From::value>;
constexpr auto kLauncherContent = read<LauncherSettings, From::content>;
constexpr auto kGetText = read<GetSettingsResponse, From::text>;
constexpr auto kGetValue = read<GetSettingsResponse, From::value>;
constexpr auto kPatchText = read<SetSettingsRequest, From::text>;
constexpr auto kPatchValue = read<SetSettingsRequest, From::value>;
constexpr auto kPatchContent = read<SetSettingsRequest, From::content>;

// The seven declared keys in declaration order, as the unknown-field failure names them. degraded
// is among them even though fresh settings leave it out.
const std::string kSevenKeys =
    "one of `schema_version`, `poll_minutes`, `download_bandwidth_limit_kbps`, `tray_on_close`, "
    "`rollout_enrollment`, `per_game`, `degraded`";
// An empty patch as it reads back, all five keys written as null.
const std::string kNoPatch = R"({"poll_minutes":null,"download_bandwidth_limit_kbps":null,"tray_on_close":null,)"
                             R"("rollout_enrollment":null,"per_game":null})";

// LauncherSettings refuses any undeclared key, including one that differs only in letter case,
// while GetSettingsResponse skips it. Both need poll_minutes, download_bandwidth_limit_kbps and
// tray_on_close, and default the rest. Missing keys are named in field order, so an object lacking
// both poll_minutes and tray_on_close reports poll_minutes. rollout_enrollment takes only the
// exact strings stable and early; null, a number or a one-key object fails.
TEST(SettingsRecords, LauncherSettingsAndGetSettingsRead) {
  const std::string unknown_theme = "unknown field `theme`, expected " + std::string(kSevenKeys);
  // Column 81 is the end of the key "theme" in the first undeclared-key case, so the key is
  // refused before its value is read.
  const std::string unknown_theme_at = unknown_theme + " at line 1 column 81";
  // In array form the values follow field order, and four values fill the required ones while the
  // last three take defaults. [] fails naming length 1, poll_minutes's position counting from
  // zero; three values name 3, tray_on_close's position. From text an eighth value fails as
  // trailing characters, from a value as too many elements. schema_version 2, poll_minutes 0 and
  // 4294967295, the largest u32, all pass.
  const ReadCase cases[] = {
      {"the three required keys take the defaults", kLauncherText,
       R"({"poll_minutes":30,"download_bandwidth_limit_kbps":0,"tray_on_close":true})", kDefaults},
      {"keys in any order, every source", kLauncherValue,
       R"({"per_game":{},"tray_on_close":true,"rollout_enrollment":"stable","download_bandwidth_limit_kbps":0,"poll_minutes":30})",
       kDefaults},
      {"customised settings from text", kLauncherText, kCustomised, kCustomised},
      {"customised settings from a value", kLauncherValue, kCustomised, kCustomised},
      {"customised settings from content", kLauncherContent, kCustomised, kCustomised},
      {"an undeclared key is refused by the stored settings", kLauncherText,
       R"({"poll_minutes":30,"download_bandwidth_limit_kbps":0,"tray_on_close":true,"theme":"dark"})",
       unknown_theme_at},
      {"an undeclared key is refused from a value too", kLauncherValue,
       R"({"theme":"dark","poll_minutes":30,"download_bandwidth_limit_kbps":0,"tray_on_close":true})", unknown_theme},
      {"a key differing in letter case is undeclared", kLauncherValue,
       R"({"Poll_minutes":30,"poll_minutes":30,"download_bandwidth_limit_kbps":0,"tray_on_close":true})",
       "unknown field `Poll_minutes`, expected " + std::string(kSevenKeys)},
      {"get_settings skips the undeclared key", kGetText,
       R"({"poll_minutes":30,"download_bandwidth_limit_kbps":0,"tray_on_close":true,"theme":{"deep":[1,2]}})",
       kDefaults},
      {"missing poll_minutes is named before tray_on_close", kLauncherText, R"({"download_bandwidth_limit_kbps":0})",
       "missing field `poll_minutes` at line 1 column 35"},
      {"missing tray_on_close alone", kGetValue, R"({"poll_minutes":30,"download_bandwidth_limit_kbps":0})",
       "missing field `tray_on_close`"},
      {"a repeated key is refused before its value is read", kLauncherText, R"({"poll_minutes":30,"poll_minutes":x})",
       "duplicate field `poll_minutes` at line 1 column 33"},
      {"a repeated key in held content is refused", kLauncherContent,
       R"({"poll_minutes":30,"poll_minutes":30,"download_bandwidth_limit_kbps":0,"tray_on_close":true})",
       "duplicate field `poll_minutes`"},
      {"degraded null reads as absent", kLauncherText,
       R"({"poll_minutes":30,"download_bandwidth_limit_kbps":0,"tray_on_close":true,"degraded":null})", kDefaults},
      {"degraded false stays present", kGetText,
       R"({"poll_minutes":30,"download_bandwidth_limit_kbps":0,"tray_on_close":true,"degraded":false})",
       std::string(kDefaults.substr(0, kDefaults.size() - 1)) + R"(,"degraded":false})"},
      {"per_game null is no map", kLauncherText,
       R"({"poll_minutes":30,"download_bandwidth_limit_kbps":0,"tray_on_close":true,"per_game":null})",
       "invalid type: null, expected a map at line 1 column 89"},
      {"per_game null is no map for get_settings either", kGetValue,
       R"({"poll_minutes":30,"download_bandwidth_limit_kbps":0,"tray_on_close":true,"per_game":null})",
       "invalid type: null, expected a map"},
      {"rollout word differing in case", kLauncherText, R"({"rollout_enrollment":"Early"})",
       "unknown rollout_enrollment 'Early', expected 'stable' or 'early' at line 1 column 29"},
      {"rollout as a number", kLauncherValue, R"({"rollout_enrollment":1})",
       "invalid type: integer `1`, expected a string"},
      {"rollout in the one-key object form of other words", kLauncherValue, R"({"rollout_enrollment":{"early":null}})",
       "invalid type: map, expected a string"},
      {"rollout null is refused", kGetText, R"({"rollout_enrollment":null})",
       "invalid type: null, expected a string at line 1 column 26"},
      {"poll_minutes with a fraction", kLauncherText, R"({"poll_minutes":30.0})",
       "invalid type: floating point `30.0`, expected u32 at line 1 column 20"},
      {"negative bandwidth", kLauncherValue, R"({"download_bandwidth_limit_kbps":-1})",
       "invalid value: integer `-1`, expected u32"},
      {"tray_on_close null", kLauncherValue, R"({"tray_on_close":null})", "invalid type: null, expected a boolean"},
      {"the reader applies no top-level bounds", kLauncherText,
       R"({"schema_version":2,"poll_minutes":0,"download_bandwidth_limit_kbps":4294967295,"tray_on_close":true})",
       R"({"schema_version":2,"poll_minutes":0,"download_bandwidth_limit_kbps":4294967295,"tray_on_close":true,)"
       R"("rollout_enrollment":"stable","per_game":{}})"},
      {"an empty array lacks poll_minutes at position 1", kLauncherText, "[]",
       "invalid length 1, expected struct LauncherSettings with 7 elements at line 1 column 2"},
      {"four values take the last three defaults", kLauncherValue, "[1,30,0,true]", kDefaults},
      {"three values lack tray_on_close", kGetValue, "[1,30,0]",
       "invalid length 3, expected struct GetSettingsResponse with 7 elements"},
      {"seven values", kLauncherText, R"([1,15,500,false,"early",{},true])",
       R"({"schema_version":1,"poll_minutes":15,"download_bandwidth_limit_kbps":500,"tray_on_close":false,)"
       R"("rollout_enrollment":"early","per_game":{},"degraded":true})"},
      {"eight values from text", kLauncherText, R"([1,15,500,false,"early",{},true,1])",
       "trailing characters at line 1 column 33"},
      {"eight values from a value", kLauncherValue, R"([1,15,500,false,"early",{},true,1])",
       "invalid length 8, expected fewer elements in array"},
      {"a string is no settings record", kGetText, R"("settings")",
       "invalid type: string \"settings\", expected struct GetSettingsResponse at line 1 column 10"},
  };
  run(cases);
}

// A patch has five optional keys, and a missing key and a null both leave the field unset.
// degraded and schema_version are refused as unknown, and values are not range-checked. Rollout
// words and per_game entries are still checked, and per_game failures name the game id.
TEST(SettingsRecords, SetSettingsRequestReads) {
  // The five keys a patch accepts, as the unknown-field failure lists them.
  const std::string five =
      "one of `poll_minutes`, `download_bandwidth_limit_kbps`, `tray_on_close`, "
      "`rollout_enrollment`, `per_game`";
  // As an array, a patch takes up to five leading values in field order. A sixth fails differently
  // per source: trailing characters from text, too many elements from a value, and a fixed count
  // of five from content.
  const ReadCase cases[] = {
      {"an empty object sets nothing", kPatchText, "{}", kNoPatch},
      {"a null is the same as a missing key", kPatchValue, R"({"tray_on_close":null})", kNoPatch},
      {"every key", kPatchText,
       R"({"per_game":{"quon":{"channels":["live"]}},"rollout_enrollment":"early","tray_on_close":true,)"
       R"("download_bandwidth_limit_kbps":7,"poll_minutes":5})",
       R"({"poll_minutes":5,"download_bandwidth_limit_kbps":7,"tray_on_close":true,"rollout_enrollment":"early",)"
       R"("per_game":{"quon":{"channels":["live"]}}})"},
      {"an empty per_game clears the map", kPatchContent, R"({"per_game":{}})",
       R"({"poll_minutes":null,"download_bandwidth_limit_kbps":null,"tray_on_close":null,"rollout_enrollment":null,"per_game":{}})"},
      {"the reader applies no bounds", kPatchValue, R"({"poll_minutes":0})",
       R"({"poll_minutes":0,"download_bandwidth_limit_kbps":null,"tray_on_close":null,"rollout_enrollment":null,"per_game":null})"},
      {"degraded is no key of a patch", kPatchText, R"({"degraded":true})",
       "unknown field `degraded`, expected " + five + " at line 1 column 11"},
      {"schema_version is no key of a patch either, also from a value", kPatchValue, R"({"schema_version":1})",
       "unknown field `schema_version`, expected " + five},
      {"a bad rollout word", kPatchValue, R"({"rollout_enrollment":"beta"})",
       "unknown rollout_enrollment 'beta', expected 'stable' or 'early'"},
      {"a bad per_game entry", kPatchValue, R"({"per_game":{"tamsel":{}}})",
       "per_game.tamsel: missing required field 'channels'"},
      {"array form: leading values only", kPatchText, "[5]",
       R"({"poll_minutes":5,"download_bandwidth_limit_kbps":null,"tray_on_close":null,"rollout_enrollment":null,"per_game":null})"},
      {"array form: no values", kPatchValue, "[]", kNoPatch},
      {"array form: nulls and an empty map", kPatchText, "[null,null,null,null,{}]",
       R"({"poll_minutes":null,"download_bandwidth_limit_kbps":null,"tray_on_close":null,"rollout_enrollment":null,"per_game":{}})"},
      {"array form: six values", kPatchText, "[null,null,null,null,{},1]", "trailing characters at line 1 column 25"},
      {"array form: six values from a value", kPatchValue, "[null,null,null,null,{},1]",
       "invalid length 6, expected fewer elements in array"},
      {"array form from content: six values", kPatchContent, "[null,null,null,null,{},1]",
       "invalid length 6, expected 5 elements in sequence"},
  };
  run(cases);
}

// updated_keys_of names each set key in field order, whatever order the keys were assigned in. It
// names a key even when its value equals the default.
TEST(SettingsRecords, UpdatedKeysFollowTheFixedOrder) {
  SetSettingsRequest everything;
  // Assigned here in reverse field order, yet expected below in field order.
  everything.per_game = PerGameMap{};
  everything.rollout_enrollment = RolloutEnrollment::stable;
  everything.tray_on_close = false;
  everything.download_bandwidth_limit_kbps = 0;
  everything.poll_minutes = 30;
  SetSettingsRequest two;
  two.per_game = PerGameMap{};
  two.poll_minutes = 30;

  const struct {
    const char* what;
    SetSettingsRequest patch;
    std::vector<std::string> expected;
  } cases[] = {
      {"nothing set", {}, {}},
      {"per_game and poll_minutes", two, {"poll_minutes", "per_game"}},
      {"every key, values equal to the defaults",
       everything,
       {"poll_minutes", "download_bandwidth_limit_kbps", "tray_on_close", "rollout_enrollment", "per_game"}},
  };
  for (const auto& c : cases) EXPECT_EQ(updated_keys_of(c.patch), c.expected) << c.what;
}

}  // namespace
