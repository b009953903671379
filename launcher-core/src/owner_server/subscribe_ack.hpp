#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "json/json.hpp"

namespace launcher_core::owner_server {

// The data of the success envelope that answers `subscribe`. The gap
// fields are null when nothing was missed; otherwise `gap_from` is the
// `since_sequence` asked for (0 when none) and `gap_to` equals `cursor`.
struct SubscribeAck {
  bool subscribed = true;
  std::string epoch;
  std::uint64_t cursor = 0;  // the newest sequence published when registered
  std::optional<std::uint64_t> gap_from;
  std::optional<std::uint64_t> gap_to;
  friend bool operator==(const SubscribeAck&, const SubscribeAck&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<SubscribeAck>) {
  namespace j = json;
  using R = SubscribeAck;
  return j::record<R>("SubscribeAck",
      j::field("subscribed", &R::subscribed),
      j::field("epoch", &R::epoch),
      j::field("cursor", &R::cursor),
      j::field("gap_from", &R::gap_from),
      j::field("gap_to", &R::gap_to));
}
// clang-format on

}  // namespace launcher_core::owner_server
