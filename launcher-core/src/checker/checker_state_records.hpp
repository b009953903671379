#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.hpp"

// `update-checker.json`: the update checker's memory between runs, one
// snapshot per game and channel. Values are judged by the checker after
// reading (schema 1, a machine roll in [0, 1)).
namespace launcher_core::checker {

struct ChannelSnapshot {
  std::optional<std::string> installed_digest;
  std::optional<std::string> candidate_digest;
  std::optional<std::uint64_t> candidate_release_sequence;
  std::uint64_t last_successful_check = 0;  // Unix seconds
  std::uint64_t last_attempt = 0;           // Unix seconds
  std::uint64_t backoff_until = 0;          // Unix seconds
  // "eligible", "paused", "not_enrolled", "quarantined", "check_failed" or
  // "up_to_date"; any text reads.
  std::string rollout_verdict = "up_to_date";
  friend bool operator==(const ChannelSnapshot&, const ChannelSnapshot&) = default;
};

// Nothing is ever written null here: an absent value leaves its key out.
// clang-format off
constexpr auto json_record(json::Tag<ChannelSnapshot>) {
  namespace j = json;
  using R = ChannelSnapshot;
  return j::record<R>("ChannelSnapshot",
                      j::field("installed_digest", &R::installed_digest).omitted_when_absent().defaulted(),
                      j::field("candidate_digest", &R::candidate_digest).omitted_when_absent().defaulted(),
                      j::field("candidate_release_sequence", &R::candidate_release_sequence)
                          .omitted_when_absent()
                          .defaulted(),
                      j::field("last_successful_check", &R::last_successful_check).defaulted(),
                      j::field("last_attempt", &R::last_attempt).defaulted(),
                      j::field("backoff_until", &R::backoff_until).defaulted(),
                      j::field("rollout_verdict", &R::rollout_verdict).defaulted());
}
// clang-format on

struct CheckerState {
  std::uint32_t schema = 1;
  // This machine's rollout position in [0, 1), drawn once. A value that is
  // not finite is written null, which no reader takes back.
  double machine_roll = 0.0;
  // Keyed "<game>/<channel>"; written in byte order of the keys, and a key
  // read twice keeps its later value.
  std::map<std::string, ChannelSnapshot> channels;
  friend bool operator==(const CheckerState&, const CheckerState&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<CheckerState>) {
  namespace j = json;
  using R = CheckerState;
  return j::record<R>("CheckerState", j::field("schema", &R::schema), j::field("machine_roll", &R::machine_roll),
                      j::field("channels", &R::channels).defaulted());
}
// clang-format on

[[nodiscard]] std::string checker_state_write_json(const CheckerState& state);
[[nodiscard]] json::Result<CheckerState> checker_state_read_json(std::string_view text);

}  // namespace launcher_core::checker
