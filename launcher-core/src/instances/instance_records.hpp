#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "instances/process_identity_record.hpp"
#include "json/json.hpp"

// The record of one game client instance, `instances/<instance_id>.json`,
// written pretty at launch, after readiness and when the instance ends, and
// read back by the owner's start-up recovery.
namespace launcher_core::instances {

// The words of `InstanceRecord::status`. The reader keeps any text; these
// are the ones this system writes.
enum class InstanceStatus { starting, running, stopped, crashed, failed, timeout };

// clang-format off
constexpr auto json_words(json::Tag<InstanceStatus>) {
  return std::array<std::pair<std::string_view, InstanceStatus>, 6>{{
      {"starting", InstanceStatus::starting},
      {"running", InstanceStatus::running},
      {"stopped", InstanceStatus::stopped},
      {"crashed", InstanceStatus::crashed},
      {"failed", InstanceStatus::failed},
      {"timeout", InstanceStatus::timeout},
  }};
}
// clang-format on

struct InstanceRecord {
  std::string instance_id;
  std::uint32_t pid = 0;
  std::string game;
  std::string channel;
  std::string profile;
  std::string version_digest;
  std::uint64_t version_generation = 0;
  std::string runtime_digest;
  std::int64_t started_at = 0;  // Unix seconds
  // Creation time of the client in whole Unix seconds: the coarse form.
  std::optional<std::uint64_t> process_start_time;
  // The client's identity, kept as two keys that may each be missing in a
  // file; `identity()` gives them together.
  std::optional<Nanos128> process_start_time_nanos;
  std::optional<std::string> boot_identity;
  std::string status;

  // The identity the owners compare with a live process before acting on
  // it: only when both halves were recorded.
  [[nodiscard]] std::optional<ProcessIdentity> identity() const {
    if (!process_start_time_nanos || !boot_identity) return std::nullopt;
    return ProcessIdentity{*process_start_time_nanos, *boot_identity};
  }
  // Records a captured identity, or clears both halves.
  void set_identity(const std::optional<ProcessIdentity>& id) {
    if (id) {
      process_start_time_nanos = id->process_start_time_nanos;
      boot_identity = id->boot_identity;
    } else {
      process_start_time_nanos.reset();
      boot_identity.reset();
    }
  }

  friend bool operator==(const InstanceRecord&, const InstanceRecord&) = default;
};

// Every key is written every time; a none is written `null`. Keys that have
// a default may be missing on read and may be left off the end of the array
// form; a defaulted text still refuses `null`.
// clang-format off
constexpr auto json_record(json::Tag<InstanceRecord>) {
  namespace j = json;
  using R = InstanceRecord;
  return j::record<R>("InstanceRecord",
                      j::field("instance_id", &R::instance_id),
                      j::field("pid", &R::pid),
                      j::field("game", &R::game),
                      j::field("channel", &R::channel),
                      j::field("profile", &R::profile),
                      j::field("version_digest", &R::version_digest).defaulted(),
                      j::field("version_generation", &R::version_generation).defaulted(),
                      j::field("runtime_digest", &R::runtime_digest).defaulted(),
                      j::field("started_at", &R::started_at),
                      j::field("process_start_time", &R::process_start_time).defaulted(),
                      j::field("process_start_time_nanos", &R::process_start_time_nanos).defaulted(),
                      j::field("boot_identity", &R::boot_identity).defaulted(),
                      j::field("status", &R::status));
}
// clang-format on

// The pretty text (two-space indent, nothing after the final brace).
[[nodiscard]] std::string instance_record_write_json(const InstanceRecord& record);
// The whole text of a file; the record, or the reader's error with its place.
[[nodiscard]] json::Result<InstanceRecord> instance_record_read_json(std::string_view text);

}  // namespace launcher_core::instances
