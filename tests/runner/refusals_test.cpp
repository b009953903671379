// What the client refuses itself: the error line on standard error, exit
// code 1, and no request line at all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runner/runner_fixture.hpp"

namespace {

using tamctl::process::ExitCode;
using tamctl_test::RunnerFixture;

// Adds nothing to RunnerFixture; each row opens its own session through run.
class RunnerRefusalsTest : public RunnerFixture {};

// Builds the expected InvalidArgument error line by plain concatenation, with the newline, so
// command and message must be texts that need no JSON escaping.
std::string invalid(const std::string& command, const std::string& message) {
  return "{\"error\":\"InvalidArgument\",\"details\":{\"command\":\"" + command + "\",\"message\":\"" + message +
         "\"}}\n";
}

// Shared by the four commands whose --manifest option is refused without --dev.
const std::string kManifest = "--manifest is dev-only; refused in production mode";

// Rows without --dev are refused for dev-only options. The enrollment rows show the check is
// exact, refusing a capitalised word and one with a leading space even under --dev. The --expect
// rows are refused with or without --dev, and each message names the position of the offending
// segment.
const struct {
  std::vector<std::string> words;
  std::string err;
} kRefusals[] = {
    {{"check_updates", "--origin", "http://o/", "--key-id", "k"},
     invalid("check_updates", "--key-id/--public-key are dev-only; refused in production mode")},
    {{"check_updates", "--origin", "http://o/", "--public-key", "ab"},
     invalid("check_updates", "--key-id/--public-key are dev-only; refused in production mode")},
    {{"install_update", "--game", "quon", "--channel", "live", "--manifest", "m.json"},
     invalid("install_update", kManifest)},
    {{"migrate_existing", "--manifest", "m.json", "--dry-run"}, invalid("migrate_existing", kManifest)},
    {{"self_update_check", "--manifest", "m.json", "--origin", "http://o/"}, invalid("self_update_check", kManifest)},
    {{"apply_self_update", "--manifest", "m.json", "--artifact-dir", "a"}, invalid("apply_self_update", kManifest)},
    {{"fetch_news", "--game", "quon", "--feed", "f.json"},
     invalid("fetch_news", "--feed is dev-only; refused in production mode")},
    // The option path checks the enrollment word byte for byte.
    {{"set_settings", "--rollout-enrollment", "Stable"},
     invalid("set_settings", "unknown rollout_enrollment 'Stable', expected 'stable' or 'early'")},
    {{"--dev", "set_settings", "--poll-minutes", "5", "--rollout-enrollment", " early"},
     invalid("set_settings", "unknown rollout_enrollment ' early', expected 'stable' or 'early'")},
    // The --expect shorthand is read before anything is sent, in dev mode
    // or not.
    {{"dev.verify_manifest", "m", "s", "--expect", "game=quon,beta"},
     invalid("dev.verify_manifest", "malformed --expect segment at position 2 (expected key=value)")},
    {{"--dev", "dev.verify_manifest", "m", "s", "--expect", " flavor =x"},
     invalid("dev.verify_manifest", "unknown --expect key at position 1 (expected game= and/or channel=)")},
    {{"dev.verify_manifest", "m", "s", "--expect", "game=a,channel=\xE3\x80\x80"},
     invalid("dev.verify_manifest", "--expect value at position 2 is empty")},
    {{"dev.verify_manifest", "m", "s", "--expect", "quon/ "},
     invalid("dev.verify_manifest", "--expect game/channel form needs both sides")},
    {{"dev.verify_manifest", "m", "s", "--expect", "/beta"},
     invalid("dev.verify_manifest", "--expect game/channel form needs both sides")},
};

// An empty request_lines shows the refusal came before any request left the client; standard
// output stays empty and the exit code is failure.
TEST_F(RunnerRefusalsTest, ARefusalSendsNothingAndPrintsItsErrorLine) {
  for (const auto& c : kRefusals) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    owner.requests.clear();
    const auto outcome = run(c.words);
    EXPECT_EQ(request_lines(), std::vector<std::string>{});
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(outcome.exit, ExitCode::failure);
  }
}

// A settings JSON text is read as a whole patch record: unknown keys,
// wrong types, unknown words and anything but whitespace after it refuse
// it with the reader's own text.
TEST_F(RunnerRefusalsTest, AMalformedSettingsTextIsRefusedWithTheReadersText) {
  // The settings text may be given positionally or after --settings-json; the cases cover an
  // unknown key, a string where a number belongs, an unknown enrollment word, a second value after
  // the record, and an empty text.
  const struct {
    std::vector<std::string> words;
    std::string reader_text;
  } cases[] = {
      {{"set_settings", R"({"poll_minutes":30,"theme":"dark"})"}, "unknown field `theme`"},
      {{"set_settings", "--settings-json", R"({"poll_minutes":"30"})"}, "invalid type"},
      {{"set_settings", R"({"rollout_enrollment":"beta"})"},
       "unknown rollout_enrollment 'beta', expected 'stable' or 'early'"},
      {{"set_settings", R"({"poll_minutes":30} {})"}, "trailing characters"},
      {{"set_settings", ""}, "EOF while parsing a value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    owner.requests.clear();
    const auto outcome = run(c.words);
    EXPECT_EQ(request_lines(), std::vector<std::string>{});
    EXPECT_EQ(outcome.out, "");
    // Only the prefix up to 'Malformed settings JSON: ' is fixed; the rest is checked only for
    // containing the reader's text, so anything else the reader adds around it does not fail the
    // case.
    EXPECT_TRUE(outcome.err.starts_with(
        "{\"error\":\"InvalidArgument\",\"details\":{\"command\":\"set_settings\",\"message\":\"Malformed settings "
        "JSON: "))
        << outcome.err;
    EXPECT_NE(outcome.err.find(c.reader_text), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.exit, ExitCode::failure);
  }
}

}  // namespace
