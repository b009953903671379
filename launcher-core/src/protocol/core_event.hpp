#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "json/json.hpp"
#include "protocol/download_percent.hpp"
#include "text/error_variant.hpp"

// The events the owner announces to subscribed clients. One event line is
// a `SequencedEvent`: {"epoch","sequence","event":{"type":<Variant>,
// "data":{...}}}, with no "data" for `Heartbeat`. The writer checks no
// value; the reader takes the keys of every object in any order, skips
// undeclared ones, and accepts the envelope as a three-element array and
// the event as [type, data].
namespace launcher_core::protocol {

// The data of each event, one record per variant (kept outside the class
// so that their member initialisers are complete where the variant needs
// them). Named through the class: `CoreEvent::InstanceStarted`.
namespace event_data {

// A game client was started.
struct InstanceStarted {
  std::string instance_id, game, channel, profile;
  std::uint32_t pid = 0;
  friend bool operator==(const InstanceStarted&, const InstanceStarted&) = default;
};
// A game client exited normally or was stopped.
struct InstanceStopped {
  std::string instance_id;
  std::optional<std::int32_t> exit_code;
  friend bool operator==(const InstanceStopped&, const InstanceStopped&) = default;
};
// A game client exited as a crash; the tail of its log comes along.
struct InstanceCrashed {
  std::string instance_id;
  std::optional<std::int32_t> exit_code;
  std::string log_tail;
  friend bool operator==(const InstanceCrashed&, const InstanceCrashed&) = default;
};
// Progress of an install's downloads; `percent` from download_percent().
struct DownloadProgress {
  std::optional<std::string> operation_id;
  std::string game, channel;
  std::uint64_t bytes_downloaded = 0, total_bytes = 0;
  float percent = 0.0f;
  std::optional<std::uint64_t> overall_bytes_downloaded, overall_total_bytes;
  friend bool operator==(const DownloadProgress&, const DownloadProgress&) = default;
};
// The update checker found a newer release.
struct UpdateAvailable {
  std::string game, channel, candidate_digest;
  std::uint64_t release_sequence = 0;
  friend bool operator==(const UpdateAvailable&, const UpdateAvailable&) = default;
};
// An install or update placed a new generation.
struct UpdateInstalled {
  std::optional<std::string> operation_id;
  std::string game, channel, version;
  std::optional<std::uint64_t> generation;
  friend bool operator==(const UpdateInstalled&, const UpdateInstalled&) = default;
};
// An artifact's digest did not match during an install or verification.
struct VerificationMismatch {
  std::optional<std::string> operation_id;
  std::string game, channel, artifact, expected, found;
  friend bool operator==(const VerificationMismatch&, const VerificationMismatch&) = default;
};
// New news items were cached for a game.
struct NewsUpdated {
  std::string game;
  std::uint64_t count = 0;
  friend bool operator==(const NewsUpdated&, const NewsUpdated&) = default;
};
// `set_settings` changed these keys, in the order of its response.
struct SettingsChanged {
  std::vector<std::string> updated_keys;
  friend bool operator==(const SettingsChanged&, const SettingsChanged&) = default;
};
// The self-update moved to another state.
struct SelfUpdateStatus {
  std::string state;
  friend bool operator==(const SelfUpdateStatus&, const SelfUpdateStatus&) = default;
};
// Start-up adoption of surviving game clients finished.
struct ReconciliationComplete {
  std::uint64_t surviving_children_reconciled = 0;
  friend bool operator==(const ReconciliationComplete&, const ReconciliationComplete&) = default;
};
// The owner lost its lock file and fences itself.
struct LockLost {
  std::string reason;
  friend bool operator==(const LockLost&, const LockLost&) = default;
};
// Events between these sequence numbers were not delivered.
struct SubscriptionGap {
  std::uint64_t from_sequence = 0, to_sequence = 0;
  friend bool operator==(const SubscriptionGap&, const SubscriptionGap&) = default;
};
// Keeps an idle subscription alive; carries no data.
struct Heartbeat {
  friend bool operator==(const Heartbeat&, const Heartbeat&) = default;
};

}  // namespace event_data

// The events in order, named through the event (`CoreEvent::LockLost`).
struct CoreEventCases {
  using InstanceStarted = event_data::InstanceStarted;
  using InstanceStopped = event_data::InstanceStopped;
  using InstanceCrashed = event_data::InstanceCrashed;
  using DownloadProgress = event_data::DownloadProgress;
  using UpdateAvailable = event_data::UpdateAvailable;
  using UpdateInstalled = event_data::UpdateInstalled;
  using VerificationMismatch = event_data::VerificationMismatch;
  using NewsUpdated = event_data::NewsUpdated;
  using SettingsChanged = event_data::SettingsChanged;
  using SelfUpdateStatus = event_data::SelfUpdateStatus;
  using ReconciliationComplete = event_data::ReconciliationComplete;
  using LockLost = event_data::LockLost;
  using SubscriptionGap = event_data::SubscriptionGap;
  using Heartbeat = event_data::Heartbeat;

  using Variant = std::variant<InstanceStarted, InstanceStopped, InstanceCrashed, DownloadProgress, UpdateAvailable,
                               UpdateInstalled, VerificationMismatch, NewsUpdated, SettingsChanged, SelfUpdateStatus,
                               ReconciliationComplete, LockLost, SubscriptionGap, Heartbeat>;
};

// Not an error, but the same closed shape: one value holding exactly one
// of its cases.
class CoreEvent : public text::ErrorVariant<CoreEventCases> {
 public:
  enum class Kind : std::uint8_t {
    InstanceStarted,
    InstanceStopped,
    InstanceCrashed,
    DownloadProgress,
    UpdateAvailable,
    UpdateInstalled,
    VerificationMismatch,
    NewsUpdated,
    SettingsChanged,
    SelfUpdateStatus,
    ReconciliationComplete,
    LockLost,
    SubscriptionGap,
    Heartbeat,
  };

  CoreEvent() : ErrorVariant(Heartbeat{}) {}
  // Any event converts: `publish_event(CoreEvent::LockLost{"..."})`.
  using ErrorVariant::ErrorVariant;

  Kind kind() const { return static_cast<Kind>(variant().index()); }
  // The name written under "type".
  std::string_view name() const { return kind_name(kind()); }
  static std::string_view kind_name(Kind kind);

  friend bool operator==(const CoreEvent&, const CoreEvent&) = default;
};

static_assert(static_cast<std::size_t>(CoreEvent::Kind::Heartbeat) + 1 == CoreEvent::kVariants);

// The data records: objects only, named "struct variant CoreEvent::<Variant>"
// in reader failures. Optional fields read null and a missing key as absent.
namespace event_data {

// clang-format off
constexpr auto json_record(json::Tag<CoreEvent::InstanceStarted>) {
  using R = CoreEvent::InstanceStarted;
  namespace j = json;
  return j::record<R>("variant CoreEvent::InstanceStarted", j::field("instance_id", &R::instance_id),
                      j::field("game", &R::game), j::field("channel", &R::channel), j::field("profile", &R::profile),
                      j::field("pid", &R::pid))
      .object_only();
}
// clang-format on

// clang-format off
constexpr auto json_record(json::Tag<CoreEvent::InstanceStopped>) {
  using R = CoreEvent::InstanceStopped;
  namespace j = json;
  return j::record<R>("variant CoreEvent::InstanceStopped", j::field("instance_id", &R::instance_id),
                      j::field("exit_code", &R::exit_code))
      .object_only();
}
// clang-format on

// clang-format off
constexpr auto json_record(json::Tag<CoreEvent::InstanceCrashed>) {
  using R = CoreEvent::InstanceCrashed;
  namespace j = json;
  return j::record<R>("variant CoreEvent::InstanceCrashed", j::field("instance_id", &R::instance_id),
                      j::field("exit_code", &R::exit_code), j::field("log_tail", &R::log_tail))
      .object_only();
}
// clang-format on

// clang-format off
constexpr auto json_record(json::Tag<CoreEvent::DownloadProgress>) {
  using R = CoreEvent::DownloadProgress;
  namespace j = json;
  return j::record<R>("variant CoreEvent::DownloadProgress",
                      j::field("operation_id", &R::operation_id).omitted_when_absent(), j::field("game", &R::game),
                      j::field("channel", &R::channel), j::field("bytes_downloaded", &R::bytes_downloaded),
                      j::field("total_bytes", &R::total_bytes), j::field("percent", &R::percent),
                      j::field("overall_bytes_downloaded", &R::overall_bytes_downloaded).omitted_when_absent(),
                      j::field("overall_total_bytes", &R::overall_total_bytes).omitted_when_absent())
      .object_only();
}
// clang-format on

// clang-format off
constexpr auto json_record(json::Tag<CoreEvent::UpdateAvailable>) {
  using R = CoreEvent::UpdateAvailable;
  namespace j = json;
  return j::record<R>("variant CoreEvent::UpdateAvailable", j::field("game", &R::game),
                      j::field("channel", &R::channel), j::field("candidate_digest", &R::candidate_digest),
                      j::field("release_sequence", &R::release_sequence))
      .object_only();
}
// clang-format on

// clang-format off
constexpr auto json_record(json::Tag<CoreEvent::UpdateInstalled>) {
  using R = CoreEvent::UpdateInstalled;
  namespace j = json;
  return j::record<R>("variant CoreEvent::UpdateInstalled",
                      j::field("operation_id", &R::operation_id).omitted_when_absent(), j::field("game", &R::game),
                      j::field("channel", &R::channel), j::field("version", &R::version),
                      j::field("generation", &R::generation).omitted_when_absent())
      .object_only();
}
// clang-format on

// clang-format off
constexpr auto json_record(json::Tag<CoreEvent::VerificationMismatch>) {
  using R = CoreEvent::VerificationMismatch;
  namespace j = json;
  return j::record<R>("variant CoreEvent::VerificationMismatch",
                      j::field("operation_id", &R::operation_id).omitted_when_absent(), j::field("game", &R::game),
                      j::field("channel", &R::channel), j::field("artifact", &R::artifact),
                      j::field("expected", &R::expected), j::field("found", &R::found))
      .object_only();
}
// clang-format on

// clang-format off
constexpr auto json_record(json::Tag<CoreEvent::NewsUpdated>) {
  using R = CoreEvent::NewsUpdated;
  namespace j = json;
  return j::record<R>("variant CoreEvent::NewsUpdated", j::field("game", &R::game),
                      j::field("count", &R::count).expecting_name("usize"))
      .object_only();
}
// clang-format on

// clang-format off
constexpr auto json_record(json::Tag<CoreEvent::SettingsChanged>) {
  using R = CoreEvent::SettingsChanged;
  return json::record<R>("variant CoreEvent::SettingsChanged", json::field("updated_keys", &R::updated_keys))
      .object_only();
}
// clang-format on

// clang-format off
constexpr auto json_record(json::Tag<CoreEvent::SelfUpdateStatus>) {
  using R = CoreEvent::SelfUpdateStatus;
  return json::record<R>("variant CoreEvent::SelfUpdateStatus", json::field("state", &R::state)).object_only();
}
// clang-format on

// clang-format off
constexpr auto json_record(json::Tag<CoreEvent::ReconciliationComplete>) {
  using R = CoreEvent::ReconciliationComplete;
  return json::record<R>(
             "variant CoreEvent::ReconciliationComplete",
             json::field("surviving_children_reconciled", &R::surviving_children_reconciled).expecting_name("usize"))
      .object_only();
}
// clang-format on

// clang-format off
constexpr auto json_record(json::Tag<CoreEvent::LockLost>) {
  using R = CoreEvent::LockLost;
  return json::record<R>("variant CoreEvent::LockLost", json::field("reason", &R::reason)).object_only();
}
// clang-format on

// clang-format off
constexpr auto json_record(json::Tag<CoreEvent::SubscriptionGap>) {
  using R = CoreEvent::SubscriptionGap;
  return json::record<R>("variant CoreEvent::SubscriptionGap", json::field("from_sequence", &R::from_sequence),
                         json::field("to_sequence", &R::to_sequence))
      .object_only();
}
// clang-format on

}  // namespace event_data

}  // namespace launcher_core::protocol

// Readers are provided for TextSource and TreeSource, writers for
// TextWriter and ValueBuilder.
template <>
struct launcher_core::json::Codec<launcher_core::protocol::CoreEvent> {
  template <class Src>
  static Status read(Src& src, protocol::CoreEvent& out, const ReadOptions& = {});
  template <class Sink>
  static void write(Sink& w, const protocol::CoreEvent& event);
};

namespace launcher_core::protocol {

// One event line: the publishing owner's epoch, the event's number in that
// owner's event ring, and the event.
struct SequencedEvent {
  std::string epoch;
  std::uint64_t sequence = 0;
  CoreEvent event;
  friend bool operator==(const SequencedEvent&, const SequencedEvent&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<SequencedEvent>) {
  using R = SequencedEvent;
  return json::record<R>("SequencedEvent", json::field("epoch", &R::epoch), json::field("sequence", &R::sequence),
                         json::field("event", &R::event));
}
// clang-format on

// Append the compact text (no line feed) to `out`.
void serialize_sequenced_event_json(const SequencedEvent& event, std::string& out);
void serialize_core_event_json(const CoreEvent& event, std::string& out);

// Reads one event line.
[[nodiscard]] json::Result<SequencedEvent> deserialize_sequenced_event(std::string_view line);

}  // namespace launcher_core::protocol
