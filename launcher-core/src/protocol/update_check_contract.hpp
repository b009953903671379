#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json.hpp"

// The records of `check_updates`, and `UpdateSummary`, which the snapshot
// carries as well. `UpdateSummary` is written to a JSON value by the owner
// and to JSON text by the client's snapshot writer; both go through the one
// description below, so the two never differ in keys, order or omissions.
namespace launcher_core::protocol {

// The update checker's verdict for this machine and channel. The checker
// decides them; the summary only carries the word. `up_to_date` is the
// default: the checker reports a channel it has no state for, or a stored
// word it does not know, as up to date.
enum class RolloutVerdict { eligible, paused, not_enrolled, quarantined, check_failed, up_to_date };

// clang-format off
constexpr auto json_words(json::Tag<RolloutVerdict>) {
  using V = RolloutVerdict;
  return std::array<std::pair<std::string_view, V>, 6>{{
      {"eligible", V::eligible},
      {"paused", V::paused},
      {"not_enrolled", V::not_enrolled},
      {"quarantined", V::quarantined},
      {"check_failed", V::check_failed},
      {"up_to_date", V::up_to_date},
  }};
}
// clang-format on

// What is installed and offered for one game and channel.
struct UpdateSummary {
  std::string game;
  std::string channel;
  // Release sequence of the active installed release, in decimal digits;
  // absent when nothing is installed or its manifest left the cache.
  std::optional<std::string> current_version;
  // The recorded candidate's sequence, else `current_version`, else "0".
  std::string candidate_version;
  bool has_update = false;
  RolloutVerdict rollout_verdict = RolloutVerdict::up_to_date;
  bool installed = false;
  // Unix seconds of the last recorded check attempt; never 0.
  std::optional<std::uint64_t> last_checked;
  friend bool operator==(const UpdateSummary&, const UpdateSummary&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<UpdateSummary>) {
  namespace j = json;
  using R = UpdateSummary;
  return j::record<R>("UpdateSummary",
      j::field("game", &R::game),
      j::field("channel", &R::channel),
      j::field("current_version", &R::current_version),
      j::field("candidate_version", &R::candidate_version),
      j::field("has_update", &R::has_update),
      j::field("rollout_verdict", &R::rollout_verdict),
      j::field("installed", &R::installed).only_when_true().defaulted(),
      j::field("last_checked", &R::last_checked).omitted_when_absent().defaulted());
}
// clang-format on

// Another origin for the channel manifests: "{origin}/{game}/{channel}/manifest.json"
// and its ".sig". The fixture trust anchor is dev-only; the handler refuses
// it in production and checks that both keys come together.
struct CheckUpdatesFixture {
  std::string origin;
  std::optional<std::string> key_id;
  std::optional<std::string> public_key_hex;
  friend bool operator==(const CheckUpdatesFixture&, const CheckUpdatesFixture&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<CheckUpdatesFixture>) {
  namespace j = json;
  using R = CheckUpdatesFixture;
  return j::record<R>("CheckUpdatesFixture",
      j::field("origin", &R::origin),
      j::field("key_id", &R::key_id).omitted_when_absent().defaulted(),
      j::field("public_key_hex", &R::public_key_hex).omitted_when_absent().defaulted());
}
// clang-format on

// Params of `check_updates`: `game` and `channel` narrow the pairs checked.
// The handler checks both as safe ids after the read.
struct CheckUpdatesRequest {
  std::optional<std::string> game;
  std::optional<std::string> channel;
  std::optional<CheckUpdatesFixture> fixture;
  friend bool operator==(const CheckUpdatesRequest&, const CheckUpdatesRequest&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<CheckUpdatesRequest>) {
  namespace j = json;
  using R = CheckUpdatesRequest;
  return j::record<R>("CheckUpdatesRequest",
      j::field("game", &R::game),
      j::field("channel", &R::channel),
      j::field("fixture", &R::fixture).omitted_when_absent().defaulted());
}
// clang-format on

// Payload of `check_updates`: one summary per pair, in the order checked.
struct CheckUpdatesResponse {
  std::vector<UpdateSummary> updates;
  friend bool operator==(const CheckUpdatesResponse&, const CheckUpdatesResponse&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<CheckUpdatesResponse>) {
  namespace j = json;
  return j::record<CheckUpdatesResponse>("CheckUpdatesResponse",
                                         j::field("updates", &CheckUpdatesResponse::updates));
}
// clang-format on

}  // namespace launcher_core::protocol
