// `SetSettingsResponse`: the settings' keys merged into its own object with
// `updated_keys`, read through held content so that a missing
// `updated_keys` is reported before anything about the settings.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "protocol/settings_contract.hpp"
#include "support/record_table.hpp"

namespace {

using namespace launcher_core::protocol;
using namespace reading;

// The default settings' members as bare key-value text with no braces, so cases can splice it into
// larger objects before or after other keys.
const std::string kSettings =
    R"("schema_version":1,"poll_minutes":30,"download_bandwidth_limit_kbps":0,"tray_on_close":true,)"
    R"("rollout_enrollment":"stable","per_game":{})";

// The settings' own keys are written first, then degraded when set. updated_keys always comes
// last, even when empty.
TEST(SetSettingsResponse, WriterMergesTheSettingsKeysFirst) {
  SetSettingsResponse degraded;
  degraded.settings.poll_minutes = 60;
  // Only channels and scale are set, so the expected line writes just those two for quon, with
  // 1.25 unchanged.
  degraded.settings.per_game["quon"] = PerGameSettings{{"live"}, 1.25, {}, {}, {}, {}};
  degraded.settings.degraded = true;
  // Two keys, written back in the order given here.
  degraded.updated_keys = {"poll_minutes", "per_game"};

  const WriteCase cases[] = {
      written("nothing updated", SetSettingsResponse{}, "{" + kSettings + R"(,"updated_keys":[]})"),
      written("degraded settings and two keys", degraded,
              R"({"schema_version":1,"poll_minutes":60,"download_bandwidth_limit_kbps":0,"tray_on_close":true,)"
              R"("rollout_enrollment":"stable","per_game":{"quon":{"channels":["live"],"scale":1.25}},"degraded":true,)"
              R"("updated_keys":["poll_minutes","per_game"]})"),
  };
  run(cases);
}

// Three sources of the same record: JSON text, a parsed value and held content. Only the text
// reader's failures give a line and column.
constexpr auto kText = read<SetSettingsResponse, From::text>;
constexpr auto kValue = read<SetSettingsResponse, From::value>;
constexpr auto kContent = read<SetSettingsResponse, From::content>;

// Missing fields and bad values in the settings are reported at the object's end, after
// updated_keys has been found. The bad poll_minutes case fails at column 96, its closing brace,
// and the missing updated_keys case at column 78, also its closing brace. A repeated updated_keys
// is refused at its second key, column 51, even though the rest of that text never closes.
TEST(SetSettingsResponse, ReaderChecksUpdatedKeysBeforeTheSettings) {
  // The default settings plus one updated key, read from each source below and expected back
  // unchanged.
  const std::string plain = "{" + kSettings + R"(,"updated_keys":["tray_on_close"]})";
  // Undeclared members are held whole. So 126 nested arrays pass while 127 exceed the recursion
  // limit, and 1e400, beyond any double, fails as out of range. get_settings skips such values, so
  // the same input reads there.
  const ReadCase cases[] = {
      {"a whole answer", kText, plain, plain},
      {"updated_keys first, keys in any order", kValue,
       R"({"updated_keys":["tray_on_close"],"tray_on_close":true,"download_bandwidth_limit_kbps":0,"poll_minutes":30})",
       plain},
      {"from held content", kContent, plain, plain},
      {"missing updated_keys is reported before a bad poll_minutes", kText,
       R"({"poll_minutes":"soon","download_bandwidth_limit_kbps":0,"tray_on_close":true})",
       "missing field `updated_keys` at line 1 column 78"},
      {"missing updated_keys before a missing setting", kValue, R"({"tray_on_close":true})",
       "missing field `updated_keys`"},
      {"then the bad poll_minutes", kText,
       R"({"poll_minutes":"soon","download_bandwidth_limit_kbps":0,"tray_on_close":true,"updated_keys":[]})",
       "invalid type: string \"soon\", expected u32 at line 1 column 96"},
      {"then the first missing setting", kValue, R"({"tray_on_close":true,"updated_keys":[]})",
       "missing field `poll_minutes`"},
      {"a second updated_keys is refused at once", kText, R"({"updated_keys":[],"poll_minutes":30,"updated_keys":[)",
       "duplicate field `updated_keys` at line 1 column 51"},
      {"a second updated_keys in held content", kContent, R"({"updated_keys":[],"updated_keys":[]})",
       "duplicate field `updated_keys`"},
      {"a repeated settings key, after the whole object", kText,
       "{" + kSettings + R"(,"poll_minutes":31,"updated_keys":[]})",
       "duplicate field `poll_minutes` at line 1 column 173"},
      {"updated_keys null is no list", kValue, "{" + kSettings + R"(,"updated_keys":null})",
       "invalid type: null, expected a sequence"},
      {"undeclared keys are ignored, whatever they hold", kText,
       "{" + kSettings + R"(,"theme":{"x":[[[null]]]},"updated_keys":[]})", "{" + kSettings + R"(,"updated_keys":[]})"},
      // Every member but updated_keys is held back whole, undeclared ones
      // too: unlike a skipped value, its nesting counts and its numbers
      // must be in range.
      {"an undeclared key nesting too deep", kText,
       "{" + kSettings + R"(,"theme":)" + std::string(127, '[') + std::string(127, ']') + R"(,"updated_keys":[]})",
       "recursion limit exceeded at line 1 column 272"},
      {"an undeclared key nesting as deep as allowed", kText,
       "{" + kSettings + R"(,"theme":)" + std::string(126, '[') + std::string(126, ']') + R"(,"updated_keys":[]})",
       "{" + kSettings + R"(,"updated_keys":[]})"},
      {"an undeclared key with a number beyond every float", kText,
       "{" + kSettings + R"(,"theme":[1e400],"updated_keys":[]})", "number out of range at line 1 column 151"},
      {"get_settings skips the same values", read<GetSettingsResponse, From::text>,
       "{" + kSettings + R"(,"theme":[1e400,)" + std::string(127, '[') + std::string(127, ']') + "]}",
       "{" + kSettings + "}"},
      {"a bad per_game entry", kText,
       R"({"poll_minutes":30,"download_bandwidth_limit_kbps":0,"tray_on_close":true,"per_game":{"quon":{"channels":[]}},"updated_keys":[]})",
       "invalid argument for 'set_settings': per_game.quon.channels must list at least one channel id at line 1 column "
       "128"},
      {"a bad rollout word", kValue, R"({"rollout_enrollment":"Stable","poll_minutes":30,"updated_keys":[]})",
       "unknown rollout_enrollment 'Stable', expected 'stable' or 'early'"},
      {"degraded null reads as absent", kValue, "{" + kSettings + R"(,"degraded":null,"updated_keys":["per_game"]})",
       "{" + kSettings + R"(,"updated_keys":["per_game"]})"},
      {"no array form", kText, R"([1,30,0,true,"stable",{},null,[]])",
       "invalid type: sequence, expected struct SetSettingsResponse at line 1 column 0"},
      {"no array form from a value either", kValue, "[]",
       "invalid type: sequence, expected struct SetSettingsResponse"},
      {"null", kText, "null", "invalid type: null, expected struct SetSettingsResponse at line 1 column 4"},
      {"a syntax failure inside a held value", kText, R"({"poll_minutes":[1,}],"updated_keys":[]})",
       "expected value at line 1 column 20"},
  };
  run(cases);
}

// An optional answer reads null, even after leading whitespace, as absent. An object is always
// read as the record: an empty object fails on the missing updated_keys instead of reading as
// absent.
TEST(SetSettingsResponse, AnOptionalAnswerIsNullOrTheRecord) {
  namespace j = launcher_core::json;
  auto absent = j::from_text<std::optional<SetSettingsResponse>>(" null");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());
  auto present = j::from_text<std::optional<SetSettingsResponse>>("{" + kSettings + R"(,"updated_keys":[]})");
  ASSERT_TRUE(present) << present.error().display();
  // Default-valued text reads to a record equal to a default-constructed one, with an empty
  // updated_keys.
  EXPECT_EQ(**present, SetSettingsResponse{});
  auto empty = j::from_text<std::optional<SetSettingsResponse>>("{}");
  ASSERT_FALSE(empty);
  // Column 2 is the closing brace of {}, where missing fields are reported.
  EXPECT_EQ(empty.error().display(), "missing field `updated_keys` at line 1 column 2");
}

}  // namespace
