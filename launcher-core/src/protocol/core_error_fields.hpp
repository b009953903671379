#pragma once
#include <concepts>
#include <cstddef>
#include <string_view>

#include "json/record.hpp"
#include "protocol/core_error.hpp"

// Internal to the CoreError files: the details of each variant described
// once, as records of the JSON engine. The writer, both readers and the
// debug form all walk these descriptions, so a variant's fields are listed
// here and nowhere else.
namespace launcher_core::protocol {

namespace core_error_fields {
// `Io` and `Serialization` carry one unnamed text instead of fields.
template <class V>
concept TextVariant = std::same_as<V, CoreError::Io> || std::same_as<V, CoreError::Serialization>;
}  // namespace core_error_fields

// Details objects: keys in written order, every key required, undeclared
// keys skipped, no array form; readers name the variant as
// "struct variant CoreError::<Variant>".
#define LC_CORE_ERROR_DETAILS(Variant, ...)                                                                          \
  constexpr auto json_record(json::Tag<CoreError::Variant>) {                                                        \
    using R = CoreError::Variant;                                                                                    \
    return json::record<R>(#Variant, __VA_ARGS__).object_only().described_as("struct variant CoreError::" #Variant); \
  }
#define LC_FIELD(key) json::field(#key, &R::key)

LC_CORE_ERROR_DETAILS(NotImplemented, LC_FIELD(command), LC_FIELD(work_order), LC_FIELD(message))
LC_CORE_ERROR_DETAILS(DevCommandRefused, LC_FIELD(command), LC_FIELD(reason))
LC_CORE_ERROR_DETAILS(LockError, LC_FIELD(reason))
LC_CORE_ERROR_DETAILS(IpcError, LC_FIELD(message))
LC_CORE_ERROR_DETAILS(AuthenticationFailed, LC_FIELD(message))
LC_CORE_ERROR_DETAILS(NetworkBlockedByPolicy, LC_FIELD(url), LC_FIELD(reason))
LC_CORE_ERROR_DETAILS(InvalidArgument, LC_FIELD(command), LC_FIELD(message))
LC_CORE_ERROR_DETAILS(Cancelled, LC_FIELD(operation_id))
LC_CORE_ERROR_DETAILS(Conflict, LC_FIELD(message))
LC_CORE_ERROR_DETAILS(VerificationMismatch, LC_FIELD(operation_id), LC_FIELD(artifact), LC_FIELD(expected),
                      LC_FIELD(found))
LC_CORE_ERROR_DETAILS(StagingCleanupAfterMismatch, LC_FIELD(operation_id), LC_FIELD(artifact), LC_FIELD(expected),
                      LC_FIELD(found), LC_FIELD(cleanup))
LC_CORE_ERROR_DETAILS(NotFound, LC_FIELD(entity), LC_FIELD(id))
LC_CORE_ERROR_DETAILS(NeedsUser, LC_FIELD(command), LC_FIELD(reason))
LC_CORE_ERROR_DETAILS(SigningFailed, LC_FIELD(step), LC_FIELD(detail))
LC_CORE_ERROR_DETAILS(SeedRejected, LC_FIELD(reason))
LC_CORE_ERROR_DETAILS(SelfUpdateBlocked, LC_FIELD(reason))
LC_CORE_ERROR_DETAILS(OwnerRelaunch, LC_FIELD(entry), LC_FIELD(version))
LC_CORE_ERROR_DETAILS(OwnerSupervised, LC_FIELD(entry), LC_FIELD(version))
LC_CORE_ERROR_DETAILS(UnresolvedTermination, LC_FIELD(instance_id), LC_FIELD(message))

#undef LC_FIELD
#undef LC_CORE_ERROR_DETAILS

}  // namespace launcher_core::protocol
