#pragma once
#include <fmt/core.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "text/error_variant.hpp"

// The one error that crosses the IPC boundary and reaches the user. Every
// module that fails at that boundary picks one of these 21 variants; the
// owner sends it inside a failed response, the client reads it back and the
// front end prints it. Every field is free text for display, with one
// exception: a `LockError` whose reason contains "readiness-only" tells the
// client that the owner admits only `self_update_activation_status`.
//
// The JSON form lives in core_error_json.hpp, the standard-error line in
// print_error.hpp; this header stays free of the JSON engine.
namespace launcher_core::protocol {

// The variants, each saying when it is used; named through the error
// (`CoreError::LockError`).
struct CoreErrorCases {
  // A command the owner knows but has no handler for yet.
  struct NotImplemented {
    std::string command, work_order, message;
    friend bool operator==(const NotImplemented&, const NotImplemented&) = default;
  };
  // A dev-only command or option refused outside dev mode.
  struct DevCommandRefused {
    std::string command, reason;
    friend bool operator==(const DevCommandRefused&, const DevCommandRefused&) = default;
  };
  // A lock could not be taken or was lost: the owner lock, a per-game
  // lock, the readiness-only gate, owner authority.
  struct LockError {
    std::string reason;
    friend bool operator==(const LockError&, const LockError&) = default;
  };
  // The loopback connection failed: connect, frame, time-out, a reply
  // without its payload or error.
  struct IpcError {
    std::string message;
    friend bool operator==(const IpcError&, const IpcError&) = default;
  };
  // The token or the handshake proof did not match.
  struct AuthenticationFailed {
    std::string message;
    friend bool operator==(const AuthenticationFailed&, const AuthenticationFailed&) = default;
  };
  // The network policy refused a URL (scheme, credentials, origin, redirect).
  struct NetworkBlockedByPolicy {
    std::string url, reason;
    friend bool operator==(const NetworkBlockedByPolicy&, const NetworkBlockedByPolicy&) = default;
  };
  // A request, its params or a command-line value is malformed or out of
  // bounds; `command` names the command it was given to.
  struct InvalidArgument {
    std::string command, message;
    friend bool operator==(const InvalidArgument&, const InvalidArgument&) = default;
  };
  // The operation was cancelled on request.
  struct Cancelled {
    std::string operation_id;
    friend bool operator==(const Cancelled&, const Cancelled&) = default;
  };
  // The request clashes with state or with another operation in flight.
  struct Conflict {
    std::string message;
    friend bool operator==(const Conflict&, const Conflict&) = default;
  };
  // A downloaded or installed artifact's digest is not the expected one.
  struct VerificationMismatch {
    std::string operation_id, artifact, expected, found;
    friend bool operator==(const VerificationMismatch&, const VerificationMismatch&) = default;
  };
  // As `VerificationMismatch`, and removing the staged files failed too.
  struct StagingCleanupAfterMismatch {
    std::string operation_id, artifact, expected, found, cleanup;
    friend bool operator==(const StagingCleanupAfterMismatch&, const StagingCleanupAfterMismatch&) = default;
  };
  // A named thing (game, instance, operation, file) does not exist.
  struct NotFound {
    std::string entity, id;
    friend bool operator==(const NotFound&, const NotFound&) = default;
  };
  // The command cannot go on without a decision of the user.
  struct NeedsUser {
    std::string command, reason;
    friend bool operator==(const NeedsUser&, const NeedsUser&) = default;
  };
  // A step of the operator signing tools failed.
  struct SigningFailed {
    std::string step, detail;
    friend bool operator==(const SigningFailed&, const SigningFailed&) = default;
  };
  // Seed embedding refused the seed or the release.
  struct SeedRejected {
    std::string reason;
    friend bool operator==(const SeedRejected&, const SeedRejected&) = default;
  };
  // A self-update check or apply is refused in the present state.
  struct SelfUpdateBlocked {
    std::string reason;
    friend bool operator==(const SelfUpdateBlocked&, const SelfUpdateBlocked&) = default;
  };
  // Not a failure: the daemon started another launcher generation and
  // exits 0.
  struct OwnerRelaunch {
    std::string entry, version;
    friend bool operator==(const OwnerRelaunch&, const OwnerRelaunch&) = default;
  };
  // Not a failure: a supervised generation already serves; the daemon
  // exits 0.
  struct OwnerSupervised {
    std::string entry, version;
    friend bool operator==(const OwnerSupervised&, const OwnerSupervised&) = default;
  };
  // A launch was torn down but its process could not be shown gone; the
  // instance record and its protection stay.
  struct UnresolvedTermination {
    std::string instance_id, message;
    friend bool operator==(const UnresolvedTermination&, const UnresolvedTermination&) = default;
  };
  // A file, process or OS operation failed; the text is the whole message.
  struct Io {
    std::string text;
    friend bool operator==(const Io&, const Io&) = default;
  };
  // JSON could not be read or written; the text is the reader's display.
  struct Serialization {
    std::string text;
    friend bool operator==(const Serialization&, const Serialization&) = default;
  };

  // Alternatives in declaration order; the index is the variant's index.
  using Variant =
      std::variant<NotImplemented, DevCommandRefused, LockError, IpcError, AuthenticationFailed, NetworkBlockedByPolicy,
                   InvalidArgument, Cancelled, Conflict, VerificationMismatch, StagingCleanupAfterMismatch, NotFound,
                   NeedsUser, SigningFailed, SeedRejected, SelfUpdateBlocked, OwnerRelaunch, OwnerSupervised,
                   UnresolvedTermination, Io, Serialization>;
};

class CoreError : public text::ErrorVariant<CoreErrorCases> {
 public:
  enum class Kind : std::uint8_t {
    NotImplemented,
    DevCommandRefused,
    LockError,
    IpcError,
    AuthenticationFailed,
    NetworkBlockedByPolicy,
    InvalidArgument,
    Cancelled,
    Conflict,
    VerificationMismatch,
    StagingCleanupAfterMismatch,
    NotFound,
    NeedsUser,
    SigningFailed,
    SeedRejected,
    SelfUpdateBlocked,
    OwnerRelaunch,
    OwnerSupervised,
    UnresolvedTermination,
    Io,
    Serialization,
  };

  // An empty `NotImplemented`; only readers start from it.
  CoreError() : ErrorVariant(NotImplemented{}) {}
  // Any variant converts: `return std::unexpected(CoreError::LockError{"..."});`
  using ErrorVariant::ErrorVariant;

  Kind kind() const { return static_cast<Kind>(variant().index()); }
  // The variant's name as written in "error": "LockError".
  std::string_view name() const { return kind_name(kind()); }
  static std::string_view kind_name(Kind kind);

  // The message: the variant's template with its fields, no line break.
  std::string display() const;
  // `LockError { reason: "..." }`, `Io("...")`: for the instance log
  // monitor's failure line.
  std::string debug() const;

  friend bool operator==(const CoreError&, const CoreError&) = default;
};

static_assert(static_cast<std::size_t>(CoreError::Kind::Serialization) + 1 == CoreError::kVariants);

// The reason of the `LockError` the owner answers with while it admits
// only `self_update_activation_status`.
inline constexpr std::string_view kReadinessOnlyReason =
    "owner is in readiness-only mode; only self_update_activation_status is admitted";

// A `LockError` whose reason contains "readiness-only": the client then
// switches to `self_update_activation_status`.
bool is_readiness_only(const CoreError& error);

// An `Io` failure with the given text, ready to return from a function
// whose result is `std::expected<T, CoreError>`.
inline std::unexpected<CoreError> io_failure(std::string text) {
  return std::unexpected(CoreError(CoreError::Io{std::move(text)}));
}

}  // namespace launcher_core::protocol

// `fmt::format("{}", error)` gives the display text.
template <>
struct fmt::formatter<launcher_core::protocol::CoreError> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const launcher_core::protocol::CoreError& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e.display(), ctx);
  }
};
