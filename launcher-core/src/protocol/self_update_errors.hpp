#pragma once
#include <expected>
#include <string>
#include <utility>

#include "protocol/core_error.hpp"

// The shapes the self-update's refusals take, in every module of the
// self-update (its generations, its records, the hand-off and the staging):
// a refusal of what it was asked to do or found (`InvalidArgument` for
// "apply_self_update", the seed install and the start-up recovery
// included; the generation pointer's for "self_update_check"), and a
// payload or generation that is not what was expected
// (`VerificationMismatch` of the operation "self-update").
namespace launcher_core::protocol {

// What a step of the self-update gives back: its value, or the error that
// ended it.
template <class T>
using SelfUpdateResult = std::expected<T, CoreError>;

[[nodiscard]] inline CoreError self_update_refusal(std::string message) {
  return CoreError::InvalidArgument{"apply_self_update", std::move(message)};
}

// The same refusal as the error of a result.
[[nodiscard]] inline std::unexpected<CoreError> self_update_refused(std::string message) {
  return std::unexpected(self_update_refusal(std::move(message)));
}

// A refusal of a launcher release or its input, as `self_update_check`
// reports it (the apply passes its check's refusals on unchanged).
[[nodiscard]] inline CoreError check_refusal(std::string message) {
  return CoreError::InvalidArgument{"self_update_check", std::move(message)};
}

// A refusal of the generation pointer (`InvalidArgument` for
// "self_update_check"), whichever command reads or writes it.
[[nodiscard]] inline CoreError pointer_refusal(std::string message) {
  return CoreError::InvalidArgument{"self_update_check", std::move(message)};
}

[[nodiscard]] inline CoreError self_update_mismatch(std::string artifact, std::string expected, std::string found) {
  return CoreError::VerificationMismatch{"self-update", std::move(artifact), std::move(expected), std::move(found)};
}

}  // namespace launcher_core::protocol
