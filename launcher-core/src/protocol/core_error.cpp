/*
 * Renders a CoreError as text in three ways: its kind name, looked up in a table by the variant's
 * index; a display message, built by visiting the variant with one formatter per alternative; and
 * a debug form that lists each field, quoted. The debug form takes its field keys and members from
 * the JSON codec's field descriptors, so its keys follow the JSON form. is_readiness_only is the
 * one check here that looks inside a field, matching a substring of a LockError's reason.
 */
#include "protocol/core_error.hpp"

#include <fmt/format.h>

#include <array>

#include "protocol/core_error_fields.hpp"
#include "text/debug_quote.hpp"
#include "text/overloaded.hpp"

namespace launcher_core::protocol {

using text::Overloaded;

namespace {

// Entries must follow the order of Kind and of the Variant alternatives, because kind_name indexes
// this array by the enum's value. The header's static_assert checks only the count, not this
// order.
constexpr std::array<std::string_view, CoreError::kVariants> kNames{
    "NotImplemented",
    "DevCommandRefused",
    "LockError",
    "IpcError",
    "AuthenticationFailed",
    "NetworkBlockedByPolicy",
    "InvalidArgument",
    "Cancelled",
    "Conflict",
    "VerificationMismatch",
    "StagingCleanupAfterMismatch",
    "NotFound",
    "NeedsUser",
    "SigningFailed",
    "SeedRejected",
    "SelfUpdateBlocked",
    "OwnerRelaunch",
    "OwnerSupervised",
    "UnresolvedTermination",
    "Io",
    "Serialization",
};

}  // namespace

// kind() casts the variant's index, so a LockError (index 2) gives kind 2 and the entry
// "LockError".
std::string_view CoreError::kind_name(Kind kind) { return kNames[static_cast<std::size_t>(kind)]; }

// Every message text of the error model is spelled here. The mismatch
// variants name the artifact before the operation, unlike their field order.
std::string CoreError::display() const {
  // Each lambda takes exactly one alternative, so std::visit does not compile unless every
  // alternative has a formatter here.
  return std::visit(
      Overloaded{
          [](const NotImplemented& e) {
            return fmt::format("command '{}' not implemented (owned by {}): {}", e.command, e.work_order, e.message);
          },
          [](const DevCommandRefused& e) { return fmt::format("dev command '{}' refused: {}", e.command, e.reason); },
          [](const LockError& e) { return fmt::format("lock error: {}", e.reason); },
          [](const IpcError& e) { return fmt::format("ipc error: {}", e.message); },
          [](const AuthenticationFailed& e) { return fmt::format("authentication failed: {}", e.message); },
          [](const NetworkBlockedByPolicy& e) {
            return fmt::format("network egress blocked by policy for '{}': {}", e.url, e.reason);
          },
          [](const InvalidArgument& e) { return fmt::format("invalid argument for '{}': {}", e.command, e.message); },
          [](const Cancelled& e) { return fmt::format("operation cancelled: {}", e.operation_id); },
          [](const Conflict& e) { return fmt::format("conflict: {}", e.message); },
          [](const VerificationMismatch& e) {
            return fmt::format("verification mismatch for '{}' in '{}': expected {}, found {}", e.artifact,
                               e.operation_id, e.expected, e.found);
          },
          [](const StagingCleanupAfterMismatch& e) {
            // Repeats the VerificationMismatch text word for word, then adds the cleanup failure
            // after a semicolon.
            return fmt::format(
                "transaction cleanup failed after verification mismatch for '{}' in '{}': expected {}, found {}; "
                "cleanup error: {}",
                e.artifact, e.operation_id, e.expected, e.found, e.cleanup);
          },
          [](const NotFound& e) { return fmt::format("not found: entity '{}' id '{}'", e.entity, e.id); },
          [](const NeedsUser& e) { return fmt::format("needs user '{}': {}", e.command, e.reason); },
          [](const SigningFailed& e) { return fmt::format("signing step '{}' failed: {}", e.step, e.detail); },
          [](const SeedRejected& e) { return fmt::format("seed embedding rejected: {}", e.reason); },
          [](const SelfUpdateBlocked& e) { return fmt::format("self-update blocked: {}", e.reason); },
          [](const OwnerRelaunch& e) {
            return fmt::format("owner relaunched as selected generation '{}' ({})", e.entry, e.version);
          },
          [](const OwnerSupervised& e) {
            return fmt::format("supervised target already serves '{}' ({}); bootstrap exits", e.entry, e.version);
          },
          [](const UnresolvedTermination& e) {
            return fmt::format("launch teardown unresolved for instance '{}': {}; live record and protection retained",
                               e.instance_id, e.message);
          },
          [](const Io& e) { return fmt::format("io error: {}", e.text); },
          [](const Serialization& e) { return fmt::format("serialization error: {}", e.text); },
      },
      variant());
}

std::string CoreError::debug() const {
  std::string out(name());
  std::visit(
      [&]<class V>(const V& v) {
        if constexpr (core_error_fields::TextVariant<V>) {
          out += '(';
          text::append_debug_quoted(out, v.text);
          out += ')';
        } else {
          out += " { ";
          bool first = true;
          // `first` keeps the separator off the first field, so two fields give `{ a: "x", b: "y"
          // }`.
          auto one = [&](const auto& f) {
            if (!first) out += ", ";
            first = false;
            out += f.key;
            out += ": ";
            // f.member is a pointer to a member, applied to this alternative to read the field's
            // string.
            text::append_debug_quoted(out, v.*(f.member));
          };
          // std::apply unpacks the codec's field tuple and calls `one` for each field in tuple
          // order, so fields print in the order the codec lists them.
          std::apply([&](const auto&... f) { (one(f), ...); }, json::Codec<V>::desc.fields);
          out += " }";
        }
      },
      variant());
  return out;
}

bool is_readiness_only(const CoreError& error) {
  const auto* lock = error.get_if<CoreError::LockError>();
  // A substring match, not equality: kReadinessOnlyReason qualifies, and so does any other
  // LockError reason that contains "readiness-only".
  return lock != nullptr && lock->reason.find("readiness-only") != std::string::npos;
}

}  // namespace launcher_core::protocol
