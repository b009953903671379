#pragma once
#include <string>

#include "protocol/core_error.hpp"

namespace launcher_core::ipc {

using protocol::CoreError;

// The three variants the line transport produces.
inline CoreError ipc_error(std::string message) { return CoreError::IpcError{std::move(message)}; }
inline CoreError io_error(std::string text) { return CoreError::Io{std::move(text)}; }

}  // namespace launcher_core::ipc
