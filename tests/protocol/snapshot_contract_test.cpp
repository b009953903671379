// The snapshot the owner answers and the params of `subscribe`.
#include "protocol/snapshot_contract.hpp"

#include <gtest/gtest.h>

#include "support/record_table.hpp"

namespace {

using namespace launcher_core::protocol;
using namespace reading;

// An opaque string; the tests only check that it is copied through to the output unchanged.
const std::string kEpoch = "0f8fad5b-d9cb-469f-a165-70867728950e";
// The settings of a default document as they are written inside a snapshot. degraded is absent
// when false and is appended only when true, as in busy().
const std::string kSnapshotSettings =
    R"({"schema_version":1,"poll_minutes":30,"download_bandwidth_limit_kbps":0,"tray_on_close":true,)"
    R"("rollout_enrollment":"stable","per_game":{}})";

// A snapshot in which every list and optional key has content, so the written line shows each of
// them.
SnapshotResponse busy() {
  SnapshotResponse s;
  // The trailing nullopt field is left out of the written instance, which ends at version_digest.
  s.instances.push_back(InstanceSummary{"inst-1", "tamsel", "live", "main", 9, "running", "ab", std::nullopt});
  UpdateSummary u;
  u.game = "tamsel";
  u.channel = "live";
  u.current_version = "12";
  u.candidate_version = "13";
  u.has_update = true;
  u.rollout_verdict = RolloutVerdict::eligible;
  u.installed = true;
  s.updates.push_back(u);
  s.settings.per_game["tamsel"] = PerGameSettings{{"live"}, 1.5, {}, {}, {}, {}};
  s.settings.degraded = true;
  s.epoch = kEpoch;
  s.cursor = 42;
  s.recovery_barrier = {"pending-activation: act-7"};
  return s;
}

// A default snapshot with only the epoch set still writes all eight keys. Empty lists are kept,
// not dropped.
TEST(SnapshotContract, WritersGiveTheCompactLines) {
  SnapshotResponse quiet;
  quiet.epoch = kEpoch;
  // Built from a snapshot's cursor and epoch. A default SubscribeRequest writes both keys as null.
  SubscribeRequest from_snapshot{42, kEpoch};

  const WriteCase cases[] = {
      written("a quiet owner: eight keys, empty lists", quiet,
              R"({"games":[],"instances":[],"updates":[],"settings":)" + kSnapshotSettings + R"(,"news":[],"epoch":")" +
                  kEpoch + R"(","cursor":0,"recovery_barrier":[]})"),
      written(
          "a busy owner", busy(),
          R"({"games":[],"instances":[{"instance_id":"inst-1","game":"tamsel","channel":"live","profile":"main",)"
          R"("pid":9,"status":"running","version_digest":"ab"}],"updates":[{"game":"tamsel","channel":"live",)"
          R"("current_version":"12","candidate_version":"13","has_update":true,"rollout_verdict":"eligible",)"
          R"("installed":true}],"settings":{"schema_version":1,"poll_minutes":30,"download_bandwidth_limit_kbps":0,)"
          R"("tray_on_close":true,"rollout_enrollment":"stable","per_game":{"tamsel":{"channels":["live"],"scale":1.5}},)"
          R"("degraded":true},"news":[],"epoch":")" +
              kEpoch + R"(","cursor":42,"recovery_barrier":["pending-activation: act-7"]})"),
      written("subscribe without a snapshot", SubscribeRequest{}, R"({"since_sequence":null,"epoch":null})"),
      written("subscribe from a snapshot", from_snapshot, R"({"since_sequence":42,"epoch":")" + kEpoch + R"("})"),
  };
  // run compares each writer's compact output with its expected line.
  run(cases);
}

TEST(SnapshotContract, SnapshotReads) {
  // head stops before cursor, so each case appends its own ending.
  const std::string head =
      R"({"games":[],"instances":[],"updates":[],"settings":)" + kSnapshotSettings + R"(,"news":[],"epoch":"e")";
  // The rewritten form that every accepted snapshot read must match.
  const std::string quiet = head + R"(,"cursor":0,"recovery_barrier":[]})";
  // The settings here also lack schema_version and per_game, but the unknown key "theme" is
  // reported first, at its column, before any missing field.
  const std::string unknown_in_settings =
      R"({"games":[],"instances":[],"updates":[],"settings":{"poll_minutes":30,"download_bandwidth_limit_kbps":0,)"
      R"("tray_on_close":true,"theme":1},"news":[],"epoch":"e","cursor":0})";
  // Reads from text report a line and column. The from-value read below reports none.
  constexpr auto text = read<SnapshotResponse, From::text>;
  // recovery_barrier may be absent and then reads as empty, but null is refused. Unknown top-level
  // keys are skipped. Seven array elements read with the last field defaulted, while six are
  // refused. A repeated key fails at its second occurrence, before the missing fields are noticed.
  const ReadCase cases[] = {
      {"without recovery_barrier", text, head + R"(,"cursor":0})", quiet},
      {"an undeclared key is skipped, whatever it holds", text, head + R"(,"cursor":0,"x":[{"y":[]}]})", quiet},
      {"recovery_barrier null is no list", text, head + R"(,"cursor":0,"recovery_barrier":null})",
       "invalid type: null, expected a sequence at line 1 column 245"},
      {"without cursor", text, head + "}", "missing field `cursor` at line 1 column 211"},
      {"lacking games and cursor", read<SnapshotResponse, From::value>,
       R"({"instances":[],"updates":[],"settings":)" + kSnapshotSettings + R"(,"news":[],"epoch":"e"})",
       "missing field `games`"},
      {"a negative cursor", text, head + R"(,"cursor":-1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 222"},
      {"a fractional cursor", text, head + R"(,"cursor":1.5})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 223"},
      {"an undeclared key inside the settings spoils the snapshot", text, unknown_in_settings,
       "unknown field `theme`, expected one of `schema_version`, `poll_minutes`, `download_bandwidth_limit_kbps`, "
       "`tray_on_close`, `rollout_enrollment`, `per_game`, `degraded` at line 1 column 132"},
      {"array of seven", text, R"([[],[],[],)" + kSnapshotSettings + R"(,[],"e",0])", quiet},
      {"array of six", text, R"([[],[],[],)" + kSnapshotSettings + R"(,[],"e"])",
       "invalid length 6, expected struct SnapshotResponse with 8 elements at line 1 column 155"},
      {"a repeated key", text, R"({"cursor":1,"cursor":1})", "duplicate field `cursor` at line 1 column 20"},
  };
  // Each case's reader output, or its error text, must equal the expected string.
  run(cases);
}

TEST(SnapshotContract, SubscribeParamsRead) {
  // Params are read from an already parsed value, so errors carry no position.
  constexpr auto value = read<SubscribeRequest, From::value>;
  // A missing or null since_sequence means no sequence. Extra keys are skipped, null params are
  // refused, and the two-element array form is read by position.
  const ReadCase cases[] = {
      {"an empty object: since 0, no epoch", value, "{}", R"({"since_sequence":null,"epoch":null})"},
      {"both null: the same", value, R"({"since_sequence":null,"epoch":null})",
       R"({"since_sequence":null,"epoch":null})"},
      {"other keys are skipped", value, R"({"epoch":"e","since_sequence":7,"resume":true})",
       R"({"since_sequence":7,"epoch":"e"})"},
      {"a string", value, R"("since 7")", "invalid type: string \"since 7\", expected struct SubscribeRequest"},
      {"null, as when the line has no params", value, "null", "invalid type: null, expected struct SubscribeRequest"},
      {"a negative sequence", value, R"({"since_sequence":-1})", "invalid value: integer `-1`, expected u64"},
      {"the array form", value, R"([3,null])", R"({"since_sequence":3,"epoch":null})"},
  };
  // Runs every case through its reader and compares the output or error text.
  run(cases);
}

}  // namespace
