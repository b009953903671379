#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"

// The records of `list_games`, `launch`, `stop_instance`, `focus_instance`
// and `list_instances`. `GameSummary` and `InstanceSummary` are also list
// elements of the snapshot; their one description serves the JSON value
// writer of the owner and the JSON text writer of the client alike.
namespace launcher_core::protocol {

struct GameSummary {
  std::string id;
  // The owner fills it with the id.
  std::string name;
  // Each channel once, in the order in which the owner met them.
  std::vector<std::string> channels;
  friend bool operator==(const GameSummary&, const GameSummary&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<GameSummary>) {
  namespace j = json;
  using R = GameSummary;
  return j::record<R>("GameSummary",
      j::field("id", &R::id),
      j::field("name", &R::name),
      j::field("channels", &R::channels));
}
// clang-format on

struct ListGamesResponse {
  std::vector<GameSummary> games;
  friend bool operator==(const ListGamesResponse&, const ListGamesResponse&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<ListGamesResponse>) {
  namespace j = json;
  return j::record<ListGamesResponse>("ListGamesResponse", j::field("games", &ListGamesResponse::games));
}
// clang-format on

// Params of `launch`. The owner checks the game, the profile grammar and
// the launch contract after the read; the reader takes any text.
struct LaunchRequest {
  std::string game;
  std::string channel;
  std::string profile;
  std::vector<std::string> extra_args;
  std::optional<std::string> operation_id;
  // Digest of the channel's active generation that the caller expects.
  std::optional<std::string> expected_version;
  std::optional<std::uint64_t> expected_generation;
  friend bool operator==(const LaunchRequest&, const LaunchRequest&) = default;
};

// `extra_args` has a default but is not last: an array form still needs
// all seven elements.
// clang-format off
constexpr auto json_record(json::Tag<LaunchRequest>) {
  namespace j = json;
  using R = LaunchRequest;
  return j::record<R>("LaunchRequest",
      j::field("game", &R::game),
      j::field("channel", &R::channel),
      j::field("profile", &R::profile),
      j::field("extra_args", &R::extra_args).defaulted(),
      j::field("operation_id", &R::operation_id),
      j::field("expected_version", &R::expected_version),
      j::field("expected_generation", &R::expected_generation));
}
// clang-format on

struct LaunchResponse {
  // "inst-" and a fresh version-4 UUID.
  std::string instance_id;
  std::string game;
  std::string channel;
  std::string profile;
  std::uint32_t pid = 0;
  // Digest of the generation that was started.
  std::string version;
  // Unix seconds taken before the client process was created.
  std::int64_t started_at = 0;
  std::optional<std::string> operation_id;
  friend bool operator==(const LaunchResponse&, const LaunchResponse&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<LaunchResponse>) {
  namespace j = json;
  using R = LaunchResponse;
  return j::record<R>("LaunchResponse",
      j::field("instance_id", &R::instance_id),
      j::field("game", &R::game),
      j::field("channel", &R::channel),
      j::field("profile", &R::profile),
      j::field("pid", &R::pid),
      j::field("version", &R::version),
      j::field("started_at", &R::started_at),
      j::field("operation_id", &R::operation_id).omitted_when_absent().defaulted());
}
// clang-format on

struct StopInstanceRequest {
  std::string instance_id;
  // true ends the process tree at once; false asks the client to close first.
  bool force = false;
  friend bool operator==(const StopInstanceRequest&, const StopInstanceRequest&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<StopInstanceRequest>) {
  namespace j = json;
  using R = StopInstanceRequest;
  return j::record<R>("StopInstanceRequest",
      j::field("instance_id", &R::instance_id),
      j::field("force", &R::force).defaulted());
}
// clang-format on

struct StopInstanceResponse {
  std::string instance_id;
  // false only when a polite stop reached a window and the same process
  // still ran when the grace period ended.
  bool stopped = false;
  // Known exit code; always absent while `stopped` is false.
  std::optional<std::int32_t> exit_code;
  friend bool operator==(const StopInstanceResponse&, const StopInstanceResponse&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<StopInstanceResponse>) {
  namespace j = json;
  using R = StopInstanceResponse;
  return j::record<R>("StopInstanceResponse",
      j::field("instance_id", &R::instance_id),
      j::field("stopped", &R::stopped),
      j::field("exit_code", &R::exit_code));
}
// clang-format on

struct FocusInstanceRequest {
  std::string instance_id;
  friend bool operator==(const FocusInstanceRequest&, const FocusInstanceRequest&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<FocusInstanceRequest>) {
  namespace j = json;
  return j::record<FocusInstanceRequest>("FocusInstanceRequest",
                                         j::field("instance_id", &FocusInstanceRequest::instance_id));
}
// clang-format on

struct FocusInstanceResponse {
  std::string instance_id;
  bool focused = false;
  friend bool operator==(const FocusInstanceResponse&, const FocusInstanceResponse&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<FocusInstanceResponse>) {
  namespace j = json;
  using R = FocusInstanceResponse;
  return j::record<R>("FocusInstanceResponse",
      j::field("instance_id", &R::instance_id),
      j::field("focused", &R::focused));
}
// clang-format on

// Params of `list_instances`: absent lists every instance; a present game
// is compared exactly, letter case included.
struct ListInstancesRequest {
  std::optional<std::string> game;
  friend bool operator==(const ListInstancesRequest&, const ListInstancesRequest&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<ListInstancesRequest>) {
  namespace j = json;
  return j::record<ListInstancesRequest>("ListInstancesRequest", j::field("game", &ListInstancesRequest::game));
}
// clang-format on

struct InstanceSummary {
  std::string instance_id;
  std::string game;
  std::string channel;
  std::string profile;
  std::uint32_t pid = 0;
  // "starting", "running", "stopped", "crashed", "failed", "timeout", or
  // "unknown" when a live-looking instance no longer matches its process.
  std::string status;
  std::string version_digest;
  // Trimmed title of the client's first visible window; always absent in
  // the snapshot.
  std::optional<std::string> window_title;
  friend bool operator==(const InstanceSummary&, const InstanceSummary&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<InstanceSummary>) {
  namespace j = json;
  using R = InstanceSummary;
  return j::record<R>("InstanceSummary",
      j::field("instance_id", &R::instance_id),
      j::field("game", &R::game),
      j::field("channel", &R::channel),
      j::field("profile", &R::profile),
      j::field("pid", &R::pid),
      j::field("status", &R::status),
      j::field("version_digest", &R::version_digest),
      j::field("window_title", &R::window_title).omitted_when_absent().defaulted());
}
// clang-format on

// Sorted by `instance_id` in byte order by the owner.
struct ListInstancesResponse {
  std::vector<InstanceSummary> instances;
  friend bool operator==(const ListInstancesResponse&, const ListInstancesResponse&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<ListInstancesResponse>) {
  namespace j = json;
  return j::record<ListInstancesResponse>("ListInstancesResponse",
                                          j::field("instances", &ListInstancesResponse::instances));
}
// clang-format on

}  // namespace launcher_core::protocol
