#pragma once
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "json/json.hpp"
#include "platform/process_identity.hpp"

// The one process identity that every stored record speaks of, and the
// codecs that give it the width and key names each file uses.
//
// A captured identity carries 128-bit nanoseconds; the instance and monitor
// records keep all 128 bits, while the self-update records keep 64. The
// record structs hold `Nanos128` everywhere and the narrowing happens only at
// the codec, so code that compares identities never converts by hand.
namespace launcher_core::instances {

using platform::Nanos128;

// Creation time and boot identity; the pid stands beside it in the records
// that carry one, in the width each record gives it.
using ProcessIdentity = platform::CapturedIdentity;

// True when the identity can be kept by a 64-bit record: a start time above
// that range cannot name the process once narrowed.
[[nodiscard]] constexpr bool fits_64_bits(Nanos128 nanos) { return nanos <= std::numeric_limits<std::uint64_t>::max(); }

// Nanoseconds held in 128 bits, stored as an unsigned 64-bit JSON integer.
// The reader refuses what does not fit ("u64" messages). The writer never
// truncates: a value beyond 64 bits is written in full and then fails to read
// back, so a stored identity can never come to name a different process.
struct NanosAsU64 {
  template <class Src>
  static json::Status read(Src& src, Nanos128& out, const json::ReadOptions& o = {}) {
    std::uint64_t narrow = 0;
    if (auto ok = json::Codec<std::uint64_t>::read(src, narrow, o); !ok) return ok;
    out = narrow;
    return {};
  }
  template <class Sink>
  static void write(Sink& w, Nanos128 v) {
    if (fits_64_bits(v))
      w.u64(static_cast<std::uint64_t>(v));
    else
      w.u128(v);
  }
};

// `null` is none; anything else is read with the inner codec.
template <class Inner, class T>
using NullOr = json::OptionalCodec<Inner, T>;

// The stored form of an identity inside the self-update journal: the
// nanoseconds narrowed to 64 bits. Only the codec below uses it.
struct ChildProcessIdentity {
  Nanos128 process_start_time_nanos = 0;
  std::string boot_identity;
};

// clang-format off
constexpr auto json_record(json::Tag<ChildProcessIdentity>) {
  namespace j = json;
  return j::record<ChildProcessIdentity>(
      "ChildProcessIdentity",
      j::field<NanosAsU64>("process_start_time_nanos", &ChildProcessIdentity::process_start_time_nanos),
      j::field("boot_identity", &ChildProcessIdentity::boot_identity));
}
// clang-format on

// A `ProcessIdentity` in its `ChildProcessIdentity` form.
struct ChildProcessIdentityCodec {
  template <class Src>
  static json::Status read(Src& src, ProcessIdentity& out, const json::ReadOptions& = {}) {
    ChildProcessIdentity form;
    if (auto ok = json::Codec<ChildProcessIdentity>::read(src, form); !ok) return ok;
    out = ProcessIdentity{form.process_start_time_nanos, std::move(form.boot_identity)};
    return {};
  }
  template <class Sink>
  static void write(Sink& w, const ProcessIdentity& v) {
    json::Codec<ChildProcessIdentity>::write(w, ChildProcessIdentity{v.process_start_time_nanos, v.boot_identity});
  }
};

using OptionalChildProcessIdentityCodec = NullOr<ChildProcessIdentityCodec, ProcessIdentity>;

// Read one identity in place inside a larger document, leaving the reader
// just behind it; the rest of the document stays with the caller.
[[nodiscard]] json::Result<ProcessIdentity> child_process_identity_read_json(json::TextReader& reader);
// The same, where the document may hold `null` (none) instead.
[[nodiscard]] json::Result<std::optional<ProcessIdentity>> deserialize_option_child_process_identity(
    json::TextReader& reader);

}  // namespace launcher_core::instances
