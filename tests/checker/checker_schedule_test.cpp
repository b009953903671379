// When the checker looks at a channel again, which channels a command
// selects, and what verdict a candidate's rollout gives this machine.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "checker/checker_backoff.hpp"
#include "checker/update_check.hpp"
#include "checker/update_fetch.hpp"
#include "checker/update_targets.hpp"
#include "platform/file_system.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace checker = launcher_core::checker;
namespace protocol = launcher_core::protocol;
using checker::ChannelSnapshot;
using checker::GameChannel;
using protocol::CoreError;
using protocol::RolloutVerdict;

// Largest timestamp, used to show saturation.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(CheckerBackoff, DoublesThePreviousWindowFromOnePollIntervalUpTo21Days) {
  // The new window is the previous one, backoff_until minus last_attempt, doubled, at least one
  // poll interval and at most 21 days, 1,814,400 seconds, and it is added to now. Traced with 30
  // minutes: 4,600 - 1,000 = 3,600 doubles to 7,200 and 5,000 + 7,200 = 12,200; a backoff_until
  // below last_attempt counts as no window, giving 5,000 + 1,800. A poll of 0 counts as 60
  // seconds.
  const struct {
    std::uint32_t poll_minutes;
    std::uint64_t last_attempt, backoff_until, now, expected_until;
  } cases[] = {
      {0, 0, 0, 10'000, 10'060},                                   // poll 0 counts as one minute
      {30, 0, 0, 10'000, 11'800},                                  // first failure: one interval
      {30, 1'000, 4'600, 5'000, 12'200},                           // window 3,600 doubled
      {30, 1'000, 900, 5'000, 6'800},                              // a window below 0 counts as none
      {30, 0, 20 * 86'400, 30 * 86'400, 30 * 86'400 + 1'814'400},  // 40 days capped at 21
      {30, 0, 0, kMax - 10, kMax},                                 // saturates
      {30, 0, kMax, 5, 5 + 1'814'400},                             // a huge window doubles to the cap, not around
  };
  for (const auto& c : cases) {
    ChannelSnapshot previous;
    previous.last_attempt = c.last_attempt;
    previous.backoff_until = c.backoff_until;
    // The sum with now stops at kMax instead of wrapping.
    const auto next = checker::checker_backoff_snapshot(previous, c.poll_minutes, c.now);
    EXPECT_EQ(next.backoff_until, c.expected_until) << c.poll_minutes << " " << c.backoff_until << " " << c.now;
    // Every backoff records now as the last attempt, the base for the next window.
    EXPECT_EQ(next.last_attempt, c.now);
  }
}

TEST(CheckerBackoff, KeepsWhatWasKnownAndMarksAChannelThatNeverHadACandidate) {
  ChannelSnapshot known;
  known.installed_digest = "aa";
  known.candidate_digest = "bb";
  known.candidate_release_sequence = 7;
  known.last_successful_check = 99;
  known.rollout_verdict = "not_enrolled";
  // A failed check keeps installed and candidate facts, the last success and the verdict.
  auto next = checker::checker_backoff_snapshot(known, 30, 1'000);
  EXPECT_EQ(next.installed_digest, known.installed_digest);
  EXPECT_EQ(next.candidate_digest, known.candidate_digest);
  EXPECT_EQ(next.candidate_release_sequence, known.candidate_release_sequence);
  EXPECT_EQ(next.last_successful_check, 99u);
  EXPECT_EQ(next.rollout_verdict, "not_enrolled");

  ChannelSnapshot never;
  never.rollout_verdict = "eligible";
  // With no candidate digest the verdict becomes check_failed even though the snapshot said
  // eligible, while the snapshot with a candidate kept not_enrolled.
  EXPECT_EQ(checker::checker_backoff_snapshot(never, 30, 1'000).rollout_verdict, "check_failed");
  EXPECT_EQ(checker::default_rollout_verdict(), "up_to_date");
}

TEST(CheckerDue, AChannelIsDueAfterItsBackoffAndOnePollInterval) {
  // Due when now reaches both backoff_until and last_attempt plus the poll interval; with 30
  // minutes, 1,000 + 1,800 = 2,800. A last attempt after now, or a backoff_until more than 21 days
  // beyond now, is disregarded and the channel counts as due.
  const struct {
    std::uint64_t last_attempt, backoff_until, now;
    bool due;
  } cases[] = {
      {0, 0, 0, true},           // never checked
      {1'000, 0, 2'799, false},  // 30 minutes not yet passed
      {1'000, 0, 2'800, true},
      {1'000, 5'000, 4'999, false},  // inside the backoff though the interval passed
      {1'000, 5'000, 5'000, true},
      {9'000, 0, 2'800, true},                   // a last attempt in the future: the clock went back
      {1'000, 2'800 + 1'814'400, 2'800, false},  // exactly 21 days ahead is a real backoff
      {1'000, 2'800 + 1'814'401, 2'800, true},   // further ahead cannot have been written by now
  };
  for (const auto& c : cases) {
    ChannelSnapshot snapshot;
    snapshot.last_attempt = c.last_attempt;
    snapshot.backoff_until = c.backoff_until;
    EXPECT_EQ(checker::channel_check_due(snapshot, 30, c.now), c.due)
        << c.last_attempt << " " << c.backoff_until << " " << c.now;
  }
}

TEST(CheckerDue, ForceFetchesEveryTargetAndOtherwiseOnlyTheDueOnes) {
  checker::CheckerState state;
  ChannelSnapshot backing_off;
  backing_off.last_attempt = 100;
  backing_off.backoff_until = 10'000;
  state.channels["tamsel/live"] = backing_off;
  const std::vector<GameChannel> targets = {{"tamsel", "live"}, {"tamsel", "beta"}};
  // every_target ignores the backoff; due_only drops the pair backing off until 10,000 and keeps
  // the one without a snapshot, which is due.
  EXPECT_EQ(checker::update_due_targets(state, targets, 30, 5'000, checker::FetchForce::every_target), targets);
  EXPECT_EQ(checker::update_due_targets(state, targets, 30, 5'000, checker::FetchForce::due_only),
            (std::vector<GameChannel>{{"tamsel", "beta"}}));
}

TEST(UpdateTargetsSelect, NarrowsToTheNamedGameOrChannelAndRefusesUnsafeIds) {
  using Pairs = std::vector<GameChannel>;
  const std::optional<std::string> none;
  // A game alone keeps its built-in channels, a channel alone the built-in games that have it, and
  // a pair not among the built-ins is taken as given. Ids with uppercase are refused and the game
  // is checked first. The root does not exist, so no folder targets join the built-ins.
  const struct {
    std::optional<std::string> game, channel;
    std::optional<Pairs> pairs;
    std::string error;
  } cases[] = {
      {"quon", none, Pairs{{"quon", "live"}, {"quon", "beta"}}, ""},
      {none, "beta", Pairs{{"tamsel", "beta"}, {"quon", "beta"}}, ""},
      {"unknown", "dev", Pairs{{"unknown", "dev"}}, ""},
      {none, none, Pairs{{"tamsel", "live"}, {"tamsel", "beta"}, {"quon", "live"}}, ""},
      {"Tamsel", "Beta", std::nullopt, "game is not a safe id"},
      {"tamsel", "Beta", std::nullopt, "channel is not a safe id"},
  };
  tamctl_test::TempDir root;
  for (const auto& c : cases) {
    auto selected = checker::update_targets_select(c.game, c.channel, platform::posix_file_system(), root / "none",
                                                   checker::CheckerState{});
    if (c.pairs) {
      ASSERT_TRUE(selected) << selected.error().display();
      EXPECT_EQ(*selected, *c.pairs);
    } else {
      ASSERT_FALSE(selected);
      EXPECT_EQ(selected.error(), CoreError(CoreError::InvalidArgument{"check_updates", c.error}));
    }
  }
}

TEST(RolloutVerdict, TheFractionAgainstThisMachinesRollStrictly) {
  using protocol::RolloutEnrollment;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Eligible only when the roll lies strictly below the threshold: a roll of 0.5 under a rollout
  // of 0.5 is not enrolled, 0.499999 is eligible. An early machine is eligible at 0.5 under a
  // rollout of 0.3 but not under 0.25. A rollout of 0 pauses every machine, and one outside [0, 1]
  // or NaN gives no verdict at all.
  const struct {
    double rollout, roll;
    RolloutEnrollment enrollment;
    std::optional<RolloutVerdict> verdict;
  } cases[] = {
      {0.0, 0.0, RolloutEnrollment::stable, RolloutVerdict::paused},
      {0.0, 0.9, RolloutEnrollment::early, RolloutVerdict::paused},
      {1.0, 0.999999, RolloutEnrollment::stable, RolloutVerdict::eligible},
      {0.3, 0.5, RolloutEnrollment::stable, RolloutVerdict::not_enrolled},
      {0.3, 0.5, RolloutEnrollment::early, RolloutVerdict::eligible},  // threshold 0.25
      {0.25, 0.5, RolloutEnrollment::early, RolloutVerdict::not_enrolled},
      {0.5, 0.5, RolloutEnrollment::stable, RolloutVerdict::not_enrolled},
      {0.5, 0.499999, RolloutEnrollment::stable, RolloutVerdict::eligible},
      {1.5, 0.1, RolloutEnrollment::stable, std::nullopt},
      {-0.1, 0.1, RolloutEnrollment::stable, std::nullopt},
      {nan, 0.1, RolloutEnrollment::stable, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(checker::rollout_verdict_of(c.rollout, c.roll, c.enrollment), c.verdict)
        << c.rollout << " " << c.roll << " " << static_cast<int>(c.enrollment);
  }
}

TEST(UpdateEndpoint, OnlyAnHttpOrHttpsOriginWithoutCredentials) {
  // Any error is InvalidArgument under check_updates; a password without a user counts as
  // credentials, and text without a scheme fails to parse. A loopback http origin with a port and
  // trailing slashes is accepted.
  const struct {
    std::string origin;
    std::string error;  // empty: accepted
  } cases[] = {
      {"https://releases.tamselgames.com", ""},
      {"http://127.0.0.1:8080/base///", ""},
      {"ftp://releases.tamselgames.com", "update endpoint origin scheme must be http(s)"},
      {"https://user@releases.tamselgames.com", "update endpoint origin must not embed credentials"},
      {"https://:secret@releases.tamselgames.com", "update endpoint origin must not embed credentials"},
      {"releases.tamselgames.com", "update endpoint origin does not parse: URL has no scheme"},
  };
  for (const auto& c : cases) {
    auto valid = checker::update_endpoint_validate(c.origin);
    if (c.error.empty()) {
      EXPECT_TRUE(valid) << c.origin;
    } else {
      ASSERT_FALSE(valid) << c.origin;
      EXPECT_EQ(valid.error(), CoreError(CoreError::InvalidArgument{"check_updates", c.error})) << c.origin;
    }
  }
  // Trailing slashes of the origin collapse to one before game, channel and manifest.json are
  // joined.
  EXPECT_EQ(checker::update_manifest_url("https://example.test///", {"tamsel", "live"}),
            "https://example.test/tamsel/live/manifest.json");
}

}  // namespace
