// The settings patch of set_settings from each of its sources, and the
// enrollment word of the option path.
#include <gtest/gtest.h>

#include <string>

#include "json/json.hpp"
#include "runner/settings_request.hpp"

namespace {

using launcher_core::protocol::CoreError;
using launcher_core::protocol::RolloutEnrollment;
using tamctl::cli::SetSettings;
using tamctl::runner::parse_rollout_enrollment_arg;
using tamctl::runner::settings_patch;

// Each case pairs a command with the exact text of its patch: all five keys in this order, with
// null for each one not given, so a default command sends five nulls. Positional text is accepted
// with its surrounding tabs, CR LF and spaces.
TEST(SettingsPatch, EachSourceGivesThePatchAsSent) {
  const struct {
    SetSettings command;
    // The expected patch text. In the last case `--settings-json` is chosen, so tray_on_close and
    // the word "weird", which the enrollment parse would refuse, are dropped and only poll_minutes
    // 7 is sent.
    std::string params;
  } cases[] = {
      {{},
       R"({"poll_minutes":null,"download_bandwidth_limit_kbps":null,"tray_on_close":null,)"
       R"("rollout_enrollment":null,"per_game":null})"},
      {{.settings_json_positional = "\t{\"tray_on_close\":true}\r\n "},
       R"({"poll_minutes":null,"download_bandwidth_limit_kbps":null,"tray_on_close":true,)"
       R"("rollout_enrollment":null,"per_game":null})"},
      {{.settings_json = R"({"per_game":{},"download_bandwidth_limit_kbps":0})"},
       R"({"poll_minutes":null,"download_bandwidth_limit_kbps":0,"tray_on_close":null,)"
       R"("rollout_enrollment":null,"per_game":{}})"},
      // No range is checked here: 0 minutes is the owner's to refuse.
      {{.poll_minutes = 0, .download_bandwidth_limit_kbps = 4294967295U, .rollout_enrollment = "stable"},
       R"({"poll_minutes":0,"download_bandwidth_limit_kbps":4294967295,"tray_on_close":null,)"
       R"("rollout_enrollment":"stable","per_game":null})"},
      // Given together, the positional text wins, then `--settings-json`;
      // the forms not chosen are not looked at, an unreadable one included.
      {{.settings_json_positional = R"({"poll_minutes":30})",
        .poll_minutes = 5,
        .rollout_enrollment = "weird",
        .settings_json = "not json"},
       R"({"poll_minutes":30,"download_bandwidth_limit_kbps":null,"tray_on_close":null,)"
       R"("rollout_enrollment":null,"per_game":null})"},
      {{.tray_on_close = true, .rollout_enrollment = "weird", .settings_json = R"({"poll_minutes":7})"},
       R"({"poll_minutes":7,"download_bandwidth_limit_kbps":null,"tray_on_close":null,)"
       R"("rollout_enrollment":null,"per_game":null})"},
  };
  // Every case must build a patch, with the error's debug text shown if one does not. The text is
  // compared whole, so key order and the spelling of null both count.
  for (const auto& c : cases) {
    auto patch = settings_patch(c.command);
    ASSERT_TRUE(patch) << patch.error().debug();
    EXPECT_EQ(launcher_core::json::to_text(*patch), c.params);
  }
}

// A missing word means no enrollment is sent. Only the lowercase "stable" and "early" map to a
// value; any other text, including a change of case or a trailing space, fails as an
// InvalidArgument of set_settings that quotes the word.
TEST(SettingsPatch, TheEnrollmentWordIsExact) {
  EXPECT_EQ(parse_rollout_enrollment_arg(std::nullopt), std::nullopt);
  EXPECT_EQ(parse_rollout_enrollment_arg("stable"), RolloutEnrollment::stable);
  EXPECT_EQ(parse_rollout_enrollment_arg("early"), RolloutEnrollment::early);
  // `word` is a std::string so the expected message can be built with `+` around it. The empty
  // word yields the two quotes with nothing between them.
  for (const std::string word : {"Early", "stable ", "", "beta"}) {
    EXPECT_EQ(parse_rollout_enrollment_arg(word).error(),
              CoreError(CoreError::InvalidArgument{
                  "set_settings", "unknown rollout_enrollment '" + word + "', expected 'stable' or 'early'"}));
  }
}

}  // namespace
