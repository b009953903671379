// The `per_game` map reader: one faulty entry per row, the exact message,
// and the order in which problems are found. Every row is read by every
// record that holds the map, from every source, with the same message.
#include <gtest/gtest.h>

#include <string>

#include "protocol/launcher_settings.hpp"
#include "protocol/settings_contract.hpp"
#include "support/record_table.hpp"

namespace {

using namespace launcher_core::protocol;
using namespace reading;

// Checks the per_game map reader through every record that holds the map and from text, value and
// held content. Each row builds whole documents around one per_game value, every_reader reads them
// twelve ways, and expect_everywhere demands the same message from each, with text's position cut
// off. In these tables, type failures come bare and later value-check failures carry kInvalid. The
// tables also fix which problem wins when several are present. kRequired gives the full settings
// records their other keys, so per_game is the only part under test.
const std::string kRequired = R"("poll_minutes":30,"download_bandwidth_limit_kbps":0,"tray_on_close":true)";
// Prefix carried only by value-check failures, such as an empty channel list or an out-of-range
// scale; shape and type failures lack it.
const std::string kInvalid = "invalid argument for 'set_settings': ";

// The settings records reading `per_game_text`; each gives the failure
// message or "ok".
struct RecordMessage {
  // Name of the record that read the document, shown when a row fails.
  std::string record;
  // Either "ok" or the failure message.
  std::string message;
};

// Reads input as T from the given source and pairs the record name with "ok" or the failure text.
template <class T>
RecordMessage message_of(const char* record, const std::string& input, From source) {
  return {record, ok_or_failure(read_from<T>(source, input))};
}

// Builds three documents around the same per_game text: full settings, a patch holding only
// per_game, and a settings response with an empty updated_keys. It reads them as four records from
// three sources, giving twelve messages.
std::vector<RecordMessage> every_reader(const std::string& per_game) {
  const std::string settings = "{" + kRequired + R"(,"per_game":)" + per_game + "}";
  const std::string patch = R"({"per_game":)" + per_game + "}";
  const std::string response = "{" + kRequired + R"(,"per_game":)" + per_game + R"(,"updated_keys":[]})";
  std::vector<RecordMessage> out;
  // Each source reads every record, so a reader that behaves differently for one source shows up
  // as a mismatch naming that record.
  for (From source : {From::text, From::value, From::content}) {
    out.push_back(message_of<LauncherSettings>("LauncherSettings", settings, source));
    out.push_back(message_of<GetSettingsResponse>("GetSettingsResponse", settings, source));
    out.push_back(message_of<SetSettingsRequest>("SetSettingsRequest", patch, source));
    out.push_back(message_of<SetSettingsResponse>("SetSettingsResponse", response, source));
  }
  return out;
}

// From text the message is followed by its place; elsewhere it stands alone.
void expect_everywhere(const std::string& per_game, const std::string& expected, const char* what) {
  for (const auto& o : every_reader(per_game)) {
    if (expected == "ok" || o.message.find(" at line ") == std::string::npos)
      EXPECT_EQ(o.message, expected) << what << " (" << o.record << ")\n  per_game: " << per_game;
    else
      EXPECT_EQ(o.message.substr(0, o.message.find(" at line 1 column ")), expected)
          << what << " (" << o.record << ", text)\n  per_game: " << per_game;
  }
}

// Type checks name the entry or the field path, with the index of a bad channel element. Value
// checks compare channel ids exactly against live and beta. A bad scale is printed as a plain
// decimal, so 1e-7 shows as 0.0000001.
TEST(PerGameReader, OneFaultyEntryGivesItsMessage) {
  const struct {
    const char* what;
    std::string entry;  // the value of the `tamsel` entry
    std::string expected;
  } cases[] = {
      {"an array", R"(["live"])", "per_game.tamsel: expected an object with a 'channels' array"},
      {"null", "null", "per_game.tamsel: expected an object with a 'channels' array"},
      {"an empty object", "{}", "per_game.tamsel: missing required field 'channels'"},
      {"a misspelt channels key", R"({"channel":["live"]})",
       "per_game.tamsel: unknown field `channel`, expected one of channels, scale, mode, hw_accel, jvm_args, "
       "client_args"},
      {"a key differing in case", R"({"channels":["live"],"Scale":1})",
       "per_game.tamsel: unknown field `Scale`, expected one of channels, scale, mode, hw_accel, jvm_args, "
       "client_args"},
      {"channels as text", R"({"channels":"live"})", "per_game.tamsel.channels: expected an array of channel ids"},
      {"channels null", R"({"channels":null})", "per_game.tamsel.channels: expected an array of channel ids"},
      {"a number among the channels", R"({"channels":["live",1]})",
       "per_game.tamsel.channels[1]: expected a channel id string"},
      {"scale null", R"({"channels":["live"],"scale":null})",
       "per_game.tamsel.scale: expected a number between 0.5 and 3"},
      {"scale as text", R"({"channels":["live"],"scale":"2"})",
       "per_game.tamsel.scale: expected a number between 0.5 and 3"},
      {"mode null", R"({"channels":["live"],"mode":null})", "per_game.tamsel.mode: expected a string"},
      {"hw_accel a number", R"({"channels":["live"],"hw_accel":1})", "per_game.tamsel.hw_accel: expected a string"},
      {"jvm_args holding a number", R"({"channels":["live"],"jvm_args":["-Xmx1G",2]})",
       "per_game.tamsel.jvm_args: expected an array of strings"},
      {"client_args null", R"({"channels":["live"],"client_args":null})",
       "per_game.tamsel.client_args: expected an array of strings"},
      {"client_args an object", R"({"channels":["live"],"client_args":{}})",
       "per_game.tamsel.client_args: expected an array of strings"},
      {"no channel", R"({"channels":[]})", kInvalid + "per_game.tamsel.channels must list at least one channel id"},
      {"live twice", R"({"channels":["live","live"]})",
       kInvalid + "per_game.tamsel.channels: duplicate channel 'live'"},
      {"a channel differing in case", R"({"channels":["LIVE"]})",
       kInvalid + R"(per_game.tamsel.channels: unknown channel 'LIVE' (expected one of ["live", "beta"]))"},
      {"scale above the range", R"({"channels":["live"],"scale":4})",
       kInvalid + "per_game.tamsel.scale must be between 0.5 and 3, got 4"},
      {"scale just above the range", R"({"channels":["beta"],"scale":3.0001})",
       kInvalid + "per_game.tamsel.scale must be between 0.5 and 3, got 3.0001"},
      {"scale just below the range", R"({"channels":["beta"],"scale":0.49})",
       kInvalid + "per_game.tamsel.scale must be between 0.5 and 3, got 0.49"},
      // Numbers in the checks' messages are plain decimals, never with an exponent.
      {"a tiny scale", R"({"channels":["beta"],"scale":1e-7})",
       kInvalid + "per_game.tamsel.scale must be between 0.5 and 3, got 0.0000001"},
      {"a huge scale", R"({"channels":["beta"],"scale":1e16})",
       kInvalid + "per_game.tamsel.scale must be between 0.5 and 3, got 10000000000000000"},
      {"a negative scale", R"({"channels":["beta"],"scale":-2.5})",
       kInvalid + "per_game.tamsel.scale must be between 0.5 and 3, got -2.5"},
      {"an empty mode", R"({"channels":["live"],"mode":""})",
       kInvalid + "per_game.tamsel.mode must be a non-empty string"},
      {"an empty hw_accel", R"({"channels":["live"],"hw_accel":""})",
       kInvalid + "per_game.tamsel.hw_accel must be a non-empty string"},
  };
  // Each entry is wrapped as the sole tamsel entry of the map, so every expected message starts
  // with per_game.tamsel.
  for (const auto& c : cases) expect_everywhere(R"({"tamsel":)" + c.entry + "}", c.expected, c.what);
}

// Within an entry, undeclared keys are checked first, then whether channels is present and its
// elements, then scale, mode, hw_accel, jvm_args and client_args in that fixed order, regardless
// of document order. All type checks run before any value check, so {"channels":[],"scale":null}
// reports scale's type. Within channels, the first faulty element decides, whether unknown or
// repeated. Entries are checked in sorted order, so quon comes before tamsel.
TEST(PerGameReader, ProblemsAreFoundInTheirOrder) {
  const struct {
    const char* what;
    std::string per_game;
    std::string expected;
  } cases[] = {
      {"undeclared keys are looked at before channels is looked for", R"({"tamsel":{"x":1}})",
       "per_game.tamsel: unknown field `x`, expected one of channels, scale, mode, hw_accel, jvm_args, client_args"},
      {"the first undeclared key in document order", R"({"tamsel":{"channels":["live"],"zz":1,"aa":2}})",
       "per_game.tamsel: unknown field `zz`, expected one of channels, scale, mode, hw_accel, jvm_args, client_args"},
      {"missing channels before a bad scale", R"({"tamsel":{"scale":null}})",
       "per_game.tamsel: missing required field 'channels'"},
      {"the first bad channel element", R"({"tamsel":{"channels":[1,true]}})",
       "per_game.tamsel.channels[0]: expected a channel id string"},
      {"scale before mode", R"({"tamsel":{"channels":["live"],"mode":null,"scale":null}})",
       "per_game.tamsel.scale: expected a number between 0.5 and 3"},
      {"mode before hw_accel", R"({"tamsel":{"channels":["live"],"hw_accel":1,"mode":1}})",
       "per_game.tamsel.mode: expected a string"},
      {"hw_accel before jvm_args", R"({"tamsel":{"channels":["live"],"jvm_args":1,"hw_accel":1}})",
       "per_game.tamsel.hw_accel: expected a string"},
      {"jvm_args before client_args", R"({"tamsel":{"channels":["live"],"client_args":1,"jvm_args":1}})",
       "per_game.tamsel.jvm_args: expected an array of strings"},
      {"type checks before value checks", R"({"tamsel":{"channels":[],"scale":null}})",
       "per_game.tamsel.scale: expected a number between 0.5 and 3"},
      {"an unknown channel before its repeat", R"({"tamsel":{"channels":["Live","Live"]}})",
       kInvalid + R"(per_game.tamsel.channels: unknown channel 'Live' (expected one of ["live", "beta"]))"},
      {"a repeat before a later unknown channel", R"({"tamsel":{"channels":["beta","beta","LIVE"]}})",
       kInvalid + "per_game.tamsel.channels: duplicate channel 'beta'"},
      {"channels before scale in the value checks", R"({"tamsel":{"channels":[],"scale":4}})",
       kInvalid + "per_game.tamsel.channels must list at least one channel id"},
      {"scale before mode in the value checks", R"({"tamsel":{"channels":["live"],"mode":"","scale":4}})",
       kInvalid + "per_game.tamsel.scale must be between 0.5 and 3, got 4"},
      {"mode before hw_accel in the value checks", R"({"tamsel":{"channels":["live"],"hw_accel":"","mode":""}})",
       kInvalid + "per_game.tamsel.mode must be a non-empty string"},
      {"entries are taken in sorted order, not document order", R"({"tamsel":[],"quon":{}})",
       "per_game.quon: missing required field 'channels'"},
  };
  for (const auto& c : cases) expect_everywhere(c.per_game, c.expected, c.what);
}

// Any text is a game id to the readers: a stored document keeps entries of
// every shape. The id only names the entry in messages, as it is when it
// prints as itself, quoted and escaped otherwise.
TEST(PerGameReader, GameIdsOfAnyShapeAreReadAndNamedSafely) {
  const struct {
    const char* what;
    std::string per_game;
    std::string expected;
  } cases[] = {
      {"an empty id", R"({"":{"channels":["live"]}})", "ok"},
      {"an upper-case letter", R"({"Tamsel":{"channels":["live"]}})", "ok"},
      {"a path", R"({"../tamsel":{"channels":["live"]}})", "ok"},
      {"a leading underscore", R"({"_x":{"channels":["live"]}})", "ok"},
      {"a control character", R"({"a\nb":{"channels":["live"]}})", "ok"},
      {"65 bytes", R"({")" + std::string(65, 'a') + R"(":{"channels":["live"]}})", "ok"},
      {"a printable id is named as it is", R"({"Tamsel":[]})",
       "per_game.Tamsel: expected an object with a 'channels' array"},
      {"a path is named as it is", R"({"../tamsel":{"channels":["live"],"scale":4}})",
       kInvalid + "per_game.../tamsel.scale must be between 0.5 and 3, got 4"},
      {"a control character is shown escaped", R"({"a\nb":{"channels":[]}})",
       kInvalid + R"(per_game."a\nb".channels must list at least one channel id)"},
      {"a quotation mark is shown escaped", R"({"a\"b":{"channels":["live"],"mode":1}})",
       R"(per_game."a\"b".mode: expected a string)"},
      {"an escape sequence is shown escaped", R"({"\u001b[31m":{"channels":["x"]}})",
       kInvalid + R"(per_game."\u{1b}[31m".channels: unknown channel 'x' (expected one of ["live", "beta"]))"},
  };
  for (const auto& c : cases) expect_everywhere(c.per_game, c.expected, c.what);
}

// These rows compare the full rendering. Entries come back sorted, quon before tamsel, scale 3 is
// written as 3.0, and unset patch fields as null. A repeated game id, or a repeated key inside an
// entry, keeps the later value instead of being refused as NewsItem's duplicate id is. 1e400 fails
// in text reading itself at column 56, the end of that number.
TEST(PerGameReader, WellFormedEntriesRead) {
  const ReadCase cases[] = {
      {"bounds of scale are inclusive; jvm_args may be empty", read<SetSettingsRequest, From::text>,
       R"({"per_game":{"tamsel":{"channels":["live","beta"],"scale":3,"jvm_args":[]},"quon":{"channels":["beta"],"scale":0.5}}})",
       R"({"poll_minutes":null,"download_bandwidth_limit_kbps":null,"tray_on_close":null,"rollout_enrollment":null,)"
       R"("per_game":{"quon":{"channels":["beta"],"scale":0.5},"tamsel":{"channels":["live","beta"],"scale":3.0,"jvm_args":[]}}})"},
      {"a repeated game id keeps its later value", read<SetSettingsRequest, From::text>,
       R"({"per_game":{"tamsel":[],"tamsel":{"channels":["live"]}}})",
       R"({"poll_minutes":null,"download_bandwidth_limit_kbps":null,"tray_on_close":null,"rollout_enrollment":null,)"
       R"("per_game":{"tamsel":{"channels":["live"]}}})"},
      {"a repeated key inside an entry keeps its later value, also in held content",
       read<SetSettingsRequest, From::content>,
       R"({"per_game":{"tamsel":{"channels":[],"mode":"a","channels":["beta"]}}})",
       R"({"poll_minutes":null,"download_bandwidth_limit_kbps":null,"tray_on_close":null,"rollout_enrollment":null,)"
       R"("per_game":{"tamsel":{"channels":["beta"],"mode":"a"}}})"},
      {"a scale beyond every float", read<SetSettingsRequest, From::text>,
       R"({"per_game":{"tamsel":{"channels":["live"],"scale":1e400}}})", "number out of range at line 1 column 56"},
  };
  run(cases);
}

}  // namespace
