#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "protocol/games_contract.hpp"
#include "protocol/launcher_settings.hpp"
#include "protocol/news_contract.hpp"
#include "protocol/update_check_contract.hpp"

// The picture of the owner's state that `snapshot` answers, and the params
// with which a client subscribes from that picture without losing an event.
namespace launcher_core::protocol {

struct SnapshotResponse {
  // Always empty from the owner: the game list is `list_games`' answer.
  std::vector<GameSummary> games;
  // Recorded instances, in no particular order, without window titles.
  std::vector<InstanceSummary> instances;
  std::vector<UpdateSummary> updates;
  // Read by the stored-settings reader, so an undeclared key inside it
  // makes the whole snapshot unreadable.
  LauncherSettings settings;
  // Always empty from the owner: news is read with `get_news`.
  std::vector<NewsItem> news;
  // The owner's epoch (a version-4 UUID), fixed for the owner's life.
  std::string epoch;
  // Sequence of the last event published in this epoch; 0 before the first.
  std::uint64_t cursor = 0;
  // Barriers the owner holds ("pending-activation: {}"); while any is held
  // the owner refuses profile acquisition and skips its start-up sweep.
  std::vector<std::string> recovery_barrier;
  friend bool operator==(const SnapshotResponse&, const SnapshotResponse&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<SnapshotResponse>) {
  namespace j = json;
  using R = SnapshotResponse;
  return j::record<R>("SnapshotResponse",
      j::field("games", &R::games),
      j::field("instances", &R::instances),
      j::field("updates", &R::updates),
      j::field("settings", &R::settings),
      j::field("news", &R::news),
      j::field("epoch", &R::epoch),
      j::field("cursor", &R::cursor),
      j::field("recovery_barrier", &R::recovery_barrier).defaulted());
}
// clang-format on

// Params of `subscribe`. `{}` and both keys null mean the same: since 0,
// no epoch compared. Either element may be left off the array form.
struct SubscribeRequest {
  // The last sequence the subscriber holds; absent is 0.
  std::optional<std::uint64_t> since_sequence;
  // The epoch in which `since_sequence` was counted; a different epoch
  // gets a gap report and no replay.
  std::optional<std::string> epoch;
  friend bool operator==(const SubscribeRequest&, const SubscribeRequest&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<SubscribeRequest>) {
  namespace j = json;
  using R = SubscribeRequest;
  return j::record<R>("SubscribeRequest",
      j::field("since_sequence", &R::since_sequence).defaulted(),
      j::field("epoch", &R::epoch).defaulted());
}
// clang-format on

}  // namespace launcher_core::protocol
