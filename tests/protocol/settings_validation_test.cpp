// The settings value checks: the bounds of the stored document and of a
// patch, the first failure of several, and the document writer that
// refuses what could not be read back.
#include "protocol/settings_validation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "protocol/launcher_settings.hpp"
#include "protocol/settings_contract.hpp"
#include "support/read_outcome.hpp"

namespace {

using namespace launcher_core::protocol;

// "ok", or the check's display text after checking it is the settings
// command's InvalidArgument.
std::string check_text(const SettingsCheck& check) {
  // A passing check becomes "ok" so that each case's expected column can hold successes and
  // refusals side by side as plain strings.
  if (check) return "ok";
  // The failure has to be the InvalidArgument alternative raised for set_settings. Any other error
  // kind or command gives a text that no expected refusal can equal, so the case fails and shows
  // the real error.
  const auto* invalid = check.error().get_if<CoreError::InvalidArgument>();
  if (!invalid || invalid->command != "set_settings")
    return "not an InvalidArgument of set_settings: " + check.error().display();
  return check.error().display();
}

// A per-game entry that passes the document checks: one channel, "live", with the other five
// fields left at their defaults.
PerGameSettings live() { return PerGameSettings{{"live"}, {}, {}, {}, {}, {}}; }

// Starts from a default document and applies one captureless lambda to it. Each case then states
// only the fields it changes.
LauncherSettings with(void (*change)(LauncherSettings&)) {
  LauncherSettings s;
  change(s);
  return s;
}

// Prefix shared by every refusal's display text. The rest names the first failing field and, for
// ranges, the value it got.
const std::string kInvalidSettings = "invalid argument for 'set_settings': ";

// Cases that break two fields at once fix the order of the checks: schema_version, then
// poll_minutes, then download_bandwidth_limit_kbps, then the per_game entries. Only the first
// failure is reported.
TEST(SettingsValidation, DocumentChecksInOrder) {
  const struct {
    const char* what;
    LauncherSettings settings;
    std::string expected;
  } cases[] = {
      {"the fresh document", LauncherSettings{}, "ok"},
      {"schema 2", with([](LauncherSettings& s) { s.schema_version = 2; }),
       kInvalidSettings + "schema_version must be 1, got 2"},
      {"schema before poll", with([](LauncherSettings& s) {
         // Both fields are out of range, yet only schema_version is named, so it is checked before
         // poll_minutes.
         s.schema_version = 0;
         s.poll_minutes = 0;
       }),
       kInvalidSettings + "schema_version must be 1, got 0"},
      {"poll 0", with([](LauncherSettings& s) { s.poll_minutes = 0; }),
       kInvalidSettings + "poll_minutes must be between 1 and 1440, got 0"},
      {"poll 1441", with([](LauncherSettings& s) { s.poll_minutes = 1441; }),
       kInvalidSettings + "poll_minutes must be between 1 and 1440, got 1441"},
      {"poll 1 and 1440 pass", with([](LauncherSettings& s) { s.poll_minutes = 1440; }), "ok"},
      {"poll 1 passes", with([](LauncherSettings& s) { s.poll_minutes = 1; }), "ok"},
      {"poll before bandwidth", with([](LauncherSettings& s) {
         // Poll is too low and bandwidth is too high. The message names poll, so bandwidth is
         // never reached.
         s.poll_minutes = 0;
         s.download_bandwidth_limit_kbps = 1000001;
       }),
       kInvalidSettings + "poll_minutes must be between 1 and 1440, got 0"},
      {"bandwidth 1000001", with([](LauncherSettings& s) { s.download_bandwidth_limit_kbps = 1000001; }),
       kInvalidSettings + "download_bandwidth_limit_kbps must be between 0 (unlimited) and 1000000, got 1000001"},
      {"bandwidth 1000000 passes", with([](LauncherSettings& s) { s.download_bandwidth_limit_kbps = 1000000; }), "ok"},
      {"bandwidth before per_game", with([](LauncherSettings& s) {
         // The largest 32-bit unsigned value is printed in full in the message, with no wrap to a
         // negative number.
         s.download_bandwidth_limit_kbps = 4294967295u;
         s.per_game["tamsel"] = {};
       }),
       kInvalidSettings + "download_bandwidth_limit_kbps must be between 0 (unlimited) and 1000000, got 4294967295"},
      {"per_game entries in sorted order", with([](LauncherSettings& s) {
         // "tamsel" is inserted first, but the entries are visited in sorted key order. So "quon",
         // whose empty channel list fails, is the one reported.
         s.per_game["tamsel"] = {};
         s.per_game["quon"] = {};
       }),
       kInvalidSettings + "per_game.quon.channels must list at least one channel id"},
      {"a game id of any shape is kept", with([](LauncherSettings& s) {
         // The document check accepts upper-case and path-like ids. The strict identifier rule
         // belongs to check_game_id, tested further down.
         s.per_game["Tamsel"] = live();
         s.per_game["../x"] = live();
       }),
       "ok"},
      {"a game id that does not print as itself is named escaped", with([](LauncherSettings& s) {
         // An id containing a newline is written quoted and escaped in the message, so the refusal
         // stays on one line.
         s.per_game["a\nb"] = live();
         s.per_game["a\nb"].mode = "";
       }),
       kInvalidSettings + R"(per_game."a\nb".mode must be a non-empty string)"},
      {"a scale that is not a number", with([](LauncherSettings& s) {
         s.per_game["tamsel"] = live();
         // NaN is refused by the scale range even though it compares false with both bounds, and
         // it is printed as "nan".
         s.per_game["tamsel"].scale = std::nan("");
       }),
       kInvalidSettings + "per_game.tamsel.scale must be between 0.5 and 3, got nan"},
      {"an infinite scale", with([](LauncherSettings& s) {
         s.per_game["tamsel"] = live();
         // Infinity fails the same range and is printed as "inf".
         s.per_game["tamsel"].scale = std::numeric_limits<double>::infinity();
       }),
       kInvalidSettings + "per_game.tamsel.scale must be between 0.5 and 3, got inf"},
      {"degraded is no concern of the checks", with([](LauncherSettings& s) { s.degraded = true; }), "ok"},
  };
  // Every case runs through the checker and through the stored document's writer, so one table
  // holds the expectations for both.
  for (const auto& c : cases) {
    EXPECT_EQ(check_text(validate_settings_document(c.settings)), c.expected) << c.what;
    // The writer of the stored document refuses exactly what the checks refuse.
    auto text = settings_document_text(c.settings);
    // The writer's result is reduced to the same "ok"-or-message form as check_text. Equality
    // therefore means the same error text, not just any failure.
    EXPECT_EQ(reading::ok_or_failure(text), c.expected) << c.what << " (document writer)";
  }
}

// A patch carries only the fields being changed. Absent fields are not checked at all, and present
// ones are checked in the same order as in the document.
TEST(SettingsValidation, PatchChecksOnlyWhatItCarries) {
  // Same shape as with(), but for the request type, starting from an empty patch.
  auto patch = [](void (*change)(SetSettingsRequest&)) {
    SetSettingsRequest p;
    change(p);
    return p;
  };
  const struct {
    const char* what;
    SetSettingsRequest patch;
    std::string expected;
  } cases[] = {
      {"an empty patch", SetSettingsRequest{}, "ok"},
      {"poll 0", patch([](SetSettingsRequest& p) { p.poll_minutes = 0; }),
       kInvalidSettings + "poll_minutes must be between 1 and 1440, got 0"},
      {"poll before bandwidth", patch([](SetSettingsRequest& p) {
         // Bandwidth is assigned first in the lambda, yet poll is reported. The check order, not
         // the assignment order, decides which field is named.
         p.download_bandwidth_limit_kbps = 2000000;
         p.poll_minutes = 5000;
       }),
       kInvalidSettings + "poll_minutes must be between 1 and 1440, got 5000"},
      {"bandwidth", patch([](SetSettingsRequest& p) { p.download_bandwidth_limit_kbps = 2000000; }),
       kInvalidSettings + "download_bandwidth_limit_kbps must be between 0 (unlimited) and 1000000, got 2000000"},
      {"bandwidth before per_game", patch([](SetSettingsRequest& p) {
         p.download_bandwidth_limit_kbps = 2000000;
         // The entry with default fields has no channel and would fail on its own, but the bad
         // bandwidth is found first.
         p.per_game = PerGameMap{{"x", {}}};
       }),
       kInvalidSettings + "download_bandwidth_limit_kbps must be between 0 (unlimited) and 1000000, got 2000000"},
      {"a bad per_game entry", patch([](SetSettingsRequest& p) {
         // The entry's only fault is a scale of 9.5, above the upper bound of 3.
         p.per_game = PerGameMap{{"quon", {{"beta"}, 9.5, {}, {}, {}, {}}}};
       }),
       kInvalidSettings + "per_game.quon.scale must be between 0.5 and 3, got 9.5"},
      {"an empty per_game clears and passes", patch([](SetSettingsRequest& p) { p.per_game = PerGameMap{}; }), "ok"},
  };
  // A per_game that is present but empty passes. Only the entries it holds are checked.
  for (const auto& c : cases) EXPECT_EQ(check_text(validate_settings_patch(c.patch)), c.expected) << c.what;
}

// Where a game id is about to reach a path, a file name or a log, only a
// safe identifier passes; the refusal shows the id quoted and escaped.
TEST(SettingsValidation, GameIdsReachingAPathAreSafeIdentifiers) {
  // Every id refusal shows the id in double quotes, even one with nothing to escape. shown_game_id
  // below quotes only when needed.
  const std::string unsafe = kInvalidSettings + "per_game: game id ";
  const struct {
    const char* what;
    std::string id;
    std::string expected;
  } cases[] = {
      {"an empty id", "", unsafe + R"("" is not a safe id)"},
      {"an upper-case letter", "Tamsel", unsafe + R"("Tamsel" is not a safe id)"},
      {"a path", "../tamsel", unsafe + R"("../tamsel" is not a safe id)"},
      {"a leading underscore", "_x", unsafe + R"("_x" is not a safe id)"},
      {"a control character is shown escaped", "a\nb", unsafe + R"("a\nb" is not a safe id)"},
      {"a quotation mark is shown escaped", "a\"b", unsafe + R"("a\"b" is not a safe id)"},
      {"65 bytes", std::string(65, 'a'), unsafe + '"' + std::string(65, 'a') + R"(" is not a safe id)"},
      {"64 bytes of every allowed kind", "0a_-" + std::string(60, 'z'), "ok"},
  };
  // The accepted case is exactly 64 bytes and uses digits, lower-case letters, underscore and
  // hyphen, starting with a digit. With 65 bytes refused, 64 is the length limit.
  for (const auto& c : cases) EXPECT_EQ(check_text(check_game_id(c.id)), c.expected) << c.what;
}

// An id is printed bare when every character prints as itself, even an id that check_game_id would
// refuse. Otherwise it is quoted and escaped.
TEST(SettingsValidation, GameIdsAreShownAsTheyAreOnlyWhenTheyPrintAsThemselves) {
  const struct {
    std::string id;
    std::string shown;
  } cases[] = {
      {"tamsel", "tamsel"},
      {"Tamsel", "Tamsel"},
      {"../x", "../x"},
      {"jeu \u00e9t\u00e9", "jeu \u00e9t\u00e9"},
      {"", ""},
      {"a\nb", R"("a\nb")"},
      {"a\\b", R"("a\\b")"},
      {"a\"b", R"("a\"b")"},
      {"\x1b[2J", R"("\u{1b}[2J")"},
      {"\xff", "\"\xef\xbf\xbd\""},
  };
  for (const auto& c : cases) EXPECT_EQ(shown_game_id(c.id), c.shown) << c.id;
}

TEST(SettingsValidation, NonFiniteScaleIsWrittenNullAndNeverStored) {
  // Over the IPC a float that is not finite is written as null; that
  // record cannot be read back, which is why the stored document's writer
  // checks first (above) and every reader applies the range.
  PerGameSettings odd = live();
  odd.scale = std::numeric_limits<double>::quiet_NaN();
  // Only channels and scale appear, so the four empty fields are left out of the text. The
  // non-finite scale is kept as null.
  EXPECT_EQ(launcher_core::json::to_text(odd), R"({"channels":["live"],"scale":null})");
  LauncherSettings s;
  s.per_game["tamsel"] = odd;
  // Writing a whole document and reading it straight back fails, because the reader demands a
  // number in range where it finds null.
  auto back = launcher_core::json::from_text<LauncherSettings>(launcher_core::json::to_text(s));
  ASSERT_FALSE(back);
  // The reader's message names the full path of the field inside the document.
  EXPECT_EQ(back.error().message, "per_game.tamsel.scale: expected a number between 0.5 and 3");
}

}  // namespace
