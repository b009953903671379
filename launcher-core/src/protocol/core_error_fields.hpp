#pragma once
#include <array>
#include <concepts>
#include <span>
#include <string>
#include <string_view>

#include "protocol/core_error.hpp"
#include "protocol/core_error_keys.hpp"

// Internal to the CoreError files: each variant's keys (in written order),
// the members they fill, and the text naming the variant in reader
// failures. The display and debug forms, the writer and both readers walk
// these tables, so a variant's fields are listed once.
namespace launcher_core::protocol::core_error_fields {

using E = CoreError;

// `Io` and `Serialization` carry one unnamed text instead of fields.
template <class V>
concept TextVariant = std::same_as<V, E::Io> || std::same_as<V, E::Serialization>;

template <class V>
struct Fields;

#define LC_CORE_ERROR_FIELDS(Variant, KeySet, ...)                                       \
  template <>                                                                            \
  struct Fields<E::Variant> {                                                            \
    static constexpr std::string_view expecting = "struct variant CoreError::" #Variant; \
    static constexpr std::span<const std::string_view> keys = details_keys::KeySet;      \
    static constexpr std::array members{__VA_ARGS__};                                    \
    static_assert(members.size() == keys.size());                                        \
  }

LC_CORE_ERROR_FIELDS(NotImplemented, kNotImplemented, &E::NotImplemented::command, &E::NotImplemented::work_order,
                     &E::NotImplemented::message);
LC_CORE_ERROR_FIELDS(DevCommandRefused, kCommandReason, &E::DevCommandRefused::command, &E::DevCommandRefused::reason);
LC_CORE_ERROR_FIELDS(LockError, kReason, &E::LockError::reason);
LC_CORE_ERROR_FIELDS(IpcError, kMessage, &E::IpcError::message);
LC_CORE_ERROR_FIELDS(AuthenticationFailed, kMessage, &E::AuthenticationFailed::message);
LC_CORE_ERROR_FIELDS(NetworkBlockedByPolicy, kNetworkBlocked, &E::NetworkBlockedByPolicy::url,
                     &E::NetworkBlockedByPolicy::reason);
LC_CORE_ERROR_FIELDS(InvalidArgument, kInvalidArgument, &E::InvalidArgument::command, &E::InvalidArgument::message);
LC_CORE_ERROR_FIELDS(Cancelled, kOperationId, &E::Cancelled::operation_id);
LC_CORE_ERROR_FIELDS(Conflict, kMessage, &E::Conflict::message);
LC_CORE_ERROR_FIELDS(VerificationMismatch, kVerificationMismatch, &E::VerificationMismatch::operation_id,
                     &E::VerificationMismatch::artifact, &E::VerificationMismatch::expected,
                     &E::VerificationMismatch::found);
LC_CORE_ERROR_FIELDS(StagingCleanupAfterMismatch, kStagingCleanup, &E::StagingCleanupAfterMismatch::operation_id,
                     &E::StagingCleanupAfterMismatch::artifact, &E::StagingCleanupAfterMismatch::expected,
                     &E::StagingCleanupAfterMismatch::found, &E::StagingCleanupAfterMismatch::cleanup);
LC_CORE_ERROR_FIELDS(NotFound, kNotFound, &E::NotFound::entity, &E::NotFound::id);
LC_CORE_ERROR_FIELDS(NeedsUser, kCommandReason, &E::NeedsUser::command, &E::NeedsUser::reason);
LC_CORE_ERROR_FIELDS(SigningFailed, kSigningFailed, &E::SigningFailed::step, &E::SigningFailed::detail);
LC_CORE_ERROR_FIELDS(SeedRejected, kReason, &E::SeedRejected::reason);
LC_CORE_ERROR_FIELDS(SelfUpdateBlocked, kReason, &E::SelfUpdateBlocked::reason);
LC_CORE_ERROR_FIELDS(OwnerRelaunch, kOwnerEntry, &E::OwnerRelaunch::entry, &E::OwnerRelaunch::version);
LC_CORE_ERROR_FIELDS(OwnerSupervised, kOwnerEntry, &E::OwnerSupervised::entry, &E::OwnerSupervised::version);
LC_CORE_ERROR_FIELDS(UnresolvedTermination, kUnresolvedTermination, &E::UnresolvedTermination::instance_id,
                     &E::UnresolvedTermination::message);

#undef LC_CORE_ERROR_FIELDS

}  // namespace launcher_core::protocol::core_error_fields
