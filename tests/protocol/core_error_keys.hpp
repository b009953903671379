#pragma once
#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "json/error.hpp"
#include "protocol/core_error_fields.hpp"

// The keys of some `CoreError` details objects (taken from their
// descriptions), and recognisers that read the next key of such an object
// and say which of a key set it is. No reader of the library uses them: the
// CoreError readers go through the record descriptions. They stay here,
// beside the tests that walk the descriptions' key sets with them.
// Variants that share a key set share its recogniser.
namespace launcher_core::protocol {

namespace details_keys {
using E = CoreError;
inline constexpr auto kNotImplemented = json::record_keys<E::NotImplemented>();
inline constexpr auto kCommandReason = json::record_keys<E::DevCommandRefused>();  // and NeedsUser
inline constexpr auto kStagingCleanup = json::record_keys<E::StagingCleanupAfterMismatch>();
inline constexpr auto kNotFound = json::record_keys<E::NotFound>();
inline constexpr auto kOwnerEntry = json::record_keys<E::OwnerRelaunch>();  // and OwnerSupervised
}  // namespace details_keys

// What the next key of a details object is.
struct DetailsKey {
  enum class Kind { field, other, end };
  Kind kind = Kind::end;
  std::size_t index = 0;  // position in the key set, for Kind::field
  friend bool operator==(const DetailsKey&, const DetailsKey&) = default;
};

// Reads the next key of the details object at `src` (after its opening
// brace when `first`, else after a value) and compares it exactly with
// `keys`. At the closing brace it answers `end` and leaves the brace; the
// colon and the value are left to the caller. Fails only with the reader's
// syntax errors.
template <class Src>
json::Result<DetailsKey> identify_details_key(Src& src, bool first, std::span<const std::string_view> keys) {
  std::string_view key;
  auto more = src.next_key(first, key);
  if (!more) return std::unexpected(more.error());
  if (!*more) return DetailsKey{DetailsKey::Kind::end, 0};
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (keys[i] == key) return DetailsKey{DetailsKey::Kind::field, i};
  return DetailsKey{DetailsKey::Kind::other, 0};
}

template <class Src>
json::Result<DetailsKey> not_implemented_details_field_id(Src& src, bool first) {
  return identify_details_key(src, first, details_keys::kNotImplemented);
}
// `DevCommandRefused` and `NeedsUser`.
template <class Src>
json::Result<DetailsKey> command_reason_details_field_id(Src& src, bool first) {
  return identify_details_key(src, first, details_keys::kCommandReason);
}
template <class Src>
json::Result<DetailsKey> staging_cleanup_details_field_id(Src& src, bool first) {
  return identify_details_key(src, first, details_keys::kStagingCleanup);
}
template <class Src>
json::Result<DetailsKey> not_found_details_field_id(Src& src, bool first) {
  return identify_details_key(src, first, details_keys::kNotFound);
}
// `OwnerRelaunch` and `OwnerSupervised`.
template <class Src>
json::Result<DetailsKey> owner_entry_details_field_id(Src& src, bool first) {
  return identify_details_key(src, first, details_keys::kOwnerEntry);
}

}  // namespace launcher_core::protocol
