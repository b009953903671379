#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"

// `activation.json`: which placed generation of one game channel launches,
// which launch attempts await their readiness, what is known good and which
// manifest digests are quarantined after crash loops.
//
// The recovery journal stores the SHA-256 of this record's bytes, so the
// writer must give identical bytes for equal records: fixed key order, fixed
// omission rules, `quarantine` sorted by key (a std::map), and every value
// written reads back to itself.
namespace launcher_core::install {

// A list written only when it has elements; a missing or empty list reads
// back as empty, so omitting it loses nothing.
template <class T>
struct ListOmittedWhenEmpty : json::Codec<std::vector<T>> {
  static bool is_absent(const std::vector<T>& v) { return v.empty(); }
};

struct GenerationRef {
  std::string digest;  // manifest digest
  std::uint64_t generation = 0;
  friend bool operator==(const GenerationRef&, const GenerationRef&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<GenerationRef>) {
  namespace j = json;
  using R = GenerationRef;
  return j::record<R>("GenerationRef", j::field("digest", &R::digest), j::field("generation", &R::generation));
}
// clang-format on

// A launch that awaits its readiness confirmation, named by its nonce.
struct PendingAttempt {
  std::string digest;
  std::uint64_t generation = 0;
  std::string nonce;
  std::uint64_t data_generation = 0;
  std::string instance_id;  // may be empty; written even then
  friend bool operator==(const PendingAttempt&, const PendingAttempt&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<PendingAttempt>) {
  namespace j = json;
  using R = PendingAttempt;
  return j::record<R>("PendingAttempt", j::field("digest", &R::digest), j::field("generation", &R::generation),
                      j::field("nonce", &R::nonce), j::field("data_generation", &R::data_generation),
                      j::field("instance_id", &R::instance_id).defaulted());
}
// clang-format on

struct CrashStamp {
  std::uint64_t generation = 0;
  std::uint64_t at = 0;  // Unix seconds
  friend bool operator==(const CrashStamp&, const CrashStamp&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<CrashStamp>) {
  namespace j = json;
  using R = CrashStamp;
  return j::record<R>("CrashStamp", j::field("generation", &R::generation), j::field("at", &R::at));
}
// clang-format on

// Crash-loop state of one manifest digest.
struct DigestCrashes {
  std::vector<CrashStamp> crashes;                 // stored order; `[]` when empty
  std::optional<std::uint64_t> quarantined_until;  // Unix seconds
  friend bool operator==(const DigestCrashes&, const DigestCrashes&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<DigestCrashes>) {
  namespace j = json;
  using R = DigestCrashes;
  return j::record<R>("DigestCrashes", j::field("crashes", &R::crashes).defaulted(),
                      j::field("quarantined_until", &R::quarantined_until).omitted_when_absent().defaulted());
}
// clang-format on

struct ActivationRecord {
  std::optional<GenerationRef> active;
  std::optional<GenerationRef> previous_good;
  std::vector<PendingAttempt> pending_attempts;
  std::optional<GenerationRef> known_good;
  std::map<std::string, DigestCrashes> quarantine;  // by manifest digest
  std::uint64_t generation = 0;                     // the install's commit counter
  friend bool operator==(const ActivationRecord&, const ActivationRecord&) = default;
};

// Every key may be missing (the empty record is `{}`); the empty record is
// written as {"quarantine":{},"generation":0}.
// clang-format off
constexpr auto json_record(json::Tag<ActivationRecord>) {
  namespace j = json;
  using R = ActivationRecord;
  return j::record<R>(
      "ActivationRecord", j::field("active", &R::active).omitted_when_absent().defaulted(),
      j::field("previous_good", &R::previous_good).omitted_when_absent().defaulted(),
      j::field<ListOmittedWhenEmpty<PendingAttempt>>("pending_attempts", &R::pending_attempts)
          .omitted_when_absent()
          .defaulted(),
      j::field("known_good", &R::known_good).omitted_when_absent().defaulted(),
      j::field("quarantine", &R::quarantine).defaulted(), j::field("generation", &R::generation).defaulted());
}
// clang-format on

[[nodiscard]] std::string activation_record_write_json(const ActivationRecord& record);
[[nodiscard]] json::Result<ActivationRecord> activation_record_read_json(std::string_view text);

}  // namespace launcher_core::install
