/*
 * Classifies a CoreError by its kind alone; its message plays no part, and every other kind gives
 * false.
 */
#include "runner/owner_call.hpp"

namespace tamctl::runner {

using launcher_core::protocol::CoreError;

bool calls_for_refresh(const CoreError& error) {
  return error.is<CoreError::LockError>() || error.is<CoreError::IpcError>() ||
         error.is<CoreError::AuthenticationFailed>();
}

}  // namespace tamctl::runner
