/*
 * Encodes and decodes `CoreEvent` and the `SequencedEvent` line that wraps it. `kEventNames` is
 * the single table behind both the name written under "type" and the lookup of a name read back.
 * The Codec's reader works like the error reader: it opens the value, chooses the object or array
 * form, and then `read_data` fills a fresh alternative of the named event. `Heartbeat` is the one
 * event without data. It is written with no "data", may leave "data" out in the object form, and
 * must have null data where data is present. `SequencedEvent` goes through its record, whose
 * "event" field uses this Codec.
 */
#include <array>
#include <optional>

#include "json/record_codec.hpp"
#include "json/tagged.hpp"
#include "protocol/core_event.hpp"
#include "protocol/variant_at.hpp"

namespace launcher_core::protocol {

namespace {

using json::Accepts;
using json::Shape;
using json::Status;
using json::TextSource;
using json::TreeSource;

// Describes the whole event value to `src.begin` and `read_tagged_array`.
constexpr std::string_view kWholeEvent = "adjacently tagged enum CoreEvent";
// The expected type reported when `Heartbeat` data is anything but null.
constexpr std::string_view kHeartbeatData = "unit variant CoreEvent::Heartbeat";

// Indexed by the Kind's numeric value in both directions, so the entries must stay in the order of
// Kind's enumerators and of `Variant`'s alternatives.
constexpr std::array<std::string_view, CoreEvent::kVariants> kEventNames{
    "InstanceStarted", "InstanceStopped",  "InstanceCrashed",        "DownloadProgress",
    "UpdateAvailable", "UpdateInstalled",  "VerificationMismatch",   "NewsUpdated",
    "SettingsChanged", "SelfUpdateStatus", "ReconciliationComplete", "LockLost",
    "SubscriptionGap", "Heartbeat",
};

// Exact linear match: "Heartbeat" is at index 13 and gives `Kind::Heartbeat`. The expected list is
// built the first time an unknown name reaches the end of the loop.
json::Result<CoreEvent::Kind> event_variant_id(std::string_view name) {
  for (std::size_t i = 0; i < kEventNames.size(); ++i)
    if (kEventNames[i] == name) return static_cast<CoreEvent::Kind>(i);
  static const std::string expected = json::one_of(kEventNames);
  return json::fail(json::msg_unknown_variant(name, expected));
}

// `Heartbeat` has no data: when "data" is given it must be null.
Status read_unit(TextSource& src) {
  // Three outcomes: the read itself failed, the value was null (accepted), or some other value was
  // there, which is reported as an invalid type. For example, `"data":{}` is rejected.
  auto is_null = src.read_null();
  if (!is_null) return std::unexpected(is_null.error());
  if (*is_null) return {};
  return std::unexpected(src.reader().invalid_type_here(kHeartbeatData));
}

Status read_unit(TreeSource& src) {
  // In tree form the value is already parsed, so it is only inspected, and `describe` names its
  // kind in the failure.
  if (src.value().is_null()) return {};
  return std::unexpected(src.error(json::msg_invalid_type(json::describe(src.value()), kHeartbeatData)));
}

// Reads the data of the variant `kind` at `src`; `out` changes only on
// success.
template <class Src>
Status read_data(Src& src, CoreEvent::Kind kind, CoreEvent& out) {
  // The Kind's value picks the alternative, which is why the header's static_assert ties
  // `Heartbeat`'s position to the variant count.
  auto v = variant_at<CoreEvent::Variant>(static_cast<std::size_t>(kind));
  Status st = std::visit(
      [&]<class V>(V& alt) -> Status {
        if constexpr (std::is_same_v<V, CoreEvent::Heartbeat>)
          return read_unit(src);
        else
          return json::Codec<V>::read(src, alt);
      },
      v);
  // `out` is replaced only on success, so a failed read leaves the caller's event unchanged.
  if (st) out = CoreEvent(std::move(v));
  return st;
}

template <class Src>
Status read_object(Src& src, CoreEvent& out) {
  CoreEvent result;
  json::TaggedMembers<CoreEvent::Kind> seen;
  auto read = [&](auto& s, CoreEvent::Kind kind) { return read_data(s, kind, result); };
  if (auto ok = json::read_tagged_members(src, "type", "data", event_variant_id, read, seen); !ok) return ok;
  // With the tag present but no "data", only `Heartbeat` passes: `{"type":"Heartbeat"}` gives a
  // Heartbeat, while `{"type":"LockLost"}` fails with a missing "data".
  if (!seen.kind) return std::unexpected(src.error(json::msg_missing_field("type")));
  if (!seen.content_seen) {
    if (*seen.kind != CoreEvent::Kind::Heartbeat) return std::unexpected(src.error(json::msg_missing_field("data")));
    result = CoreEvent::Heartbeat{};
  }
  out = std::move(result);
  return {};
}

// [type, data]: two elements, `Heartbeat` included.
template <class Src>
Status read_positional(Src& src, CoreEvent& out) {
  CoreEvent result;
  auto read = [&](auto& s, CoreEvent::Kind kind) { return read_data(s, kind, result); };
  // The array form always needs the data element, so a Heartbeat has to be written as
  // `["Heartbeat", null]`.
  if (auto ok = json::read_tagged_array<CoreEvent::Kind>(src, kWholeEvent, event_variant_id, read); !ok) return ok;
  out = std::move(result);
  return {};
}

}  // namespace

// `kind` must be one of the declared enumerators, since it indexes the table directly.
std::string_view CoreEvent::kind_name(Kind kind) { return kEventNames[static_cast<std::size_t>(kind)]; }

void serialize_sequenced_event_json(const SequencedEvent& event, std::string& out) { json::write_text(out, event); }

void serialize_core_event_json(const CoreEvent& event, std::string& out) { json::write_text(out, event); }

json::Result<SequencedEvent> deserialize_sequenced_event(std::string_view line) {
  return json::from_text<SequencedEvent>(line);
}

}  // namespace launcher_core::protocol

template <class Src>
auto launcher_core::json::Codec<launcher_core::protocol::CoreEvent>::read(Src& src, protocol::CoreEvent& out,
                                                                          const ReadOptions&) -> Status {
  // `leave` below pairs with this `begin` and runs whether the read succeeded or not.
  auto shape = src.begin(protocol::kWholeEvent, Accepts::both);
  if (!shape) return std::unexpected(shape.error());
  Status st = *shape == Shape::object ? protocol::read_object(src, out) : protocol::read_positional(src, out);
  src.leave();
  return st;
}

template <class Sink>
void launcher_core::json::Codec<launcher_core::protocol::CoreEvent>::write(Sink& w, const protocol::CoreEvent& event) {
  // "type" is always written first, and `Heartbeat` gets no "data" key at all, which the object
  // reader accepts.
  w.begin_object();
  w.key("type");
  w.string(event.name());
  std::visit(
      [&]<class V>(const V& data) {
        if constexpr (!std::is_same_v<V, protocol::CoreEvent::Heartbeat>) {
          w.key("data");
          Codec<V>::write(w, data);
        }
      },
      event.variant());
  w.end_object();
}

// The template bodies live only here, so only these four source and sink types will link.
template auto launcher_core::json::Codec<launcher_core::protocol::CoreEvent>::read(TextSource&, protocol::CoreEvent&,
                                                                                   const ReadOptions&) -> Status;
template auto launcher_core::json::Codec<launcher_core::protocol::CoreEvent>::read(TreeSource&, protocol::CoreEvent&,
                                                                                   const ReadOptions&) -> Status;
template void launcher_core::json::Codec<launcher_core::protocol::CoreEvent>::write(TextWriter&,
                                                                                    const protocol::CoreEvent&);
template void launcher_core::json::Codec<launcher_core::protocol::CoreEvent>::write(ValueBuilder&,
                                                                                    const protocol::CoreEvent&);

LAUNCHER_JSON_COMPILE(launcher_core::protocol::CoreEvent::InstanceStarted);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::CoreEvent::InstanceStopped);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::CoreEvent::InstanceCrashed);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::CoreEvent::DownloadProgress);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::CoreEvent::UpdateAvailable);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::CoreEvent::UpdateInstalled);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::CoreEvent::VerificationMismatch);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::CoreEvent::NewsUpdated);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::CoreEvent::SettingsChanged);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::CoreEvent::SelfUpdateStatus);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::CoreEvent::ReconciliationComplete);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::CoreEvent::LockLost);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::CoreEvent::SubscriptionGap);
// `SequencedEvent`'s record reads and writes its "event" field through the CoreEvent Codec above.
LAUNCHER_JSON_COMPILE(launcher_core::protocol::SequencedEvent);
