/*
 * Builds the four IpcError values read_proof_line returns, so each failure of the proof read
 * carries one fixed text, with the system's reason added for a failed read.
 */
#include "owner_client/proof_line.hpp"

#include <fmt/format.h>

namespace launcher_core::owner_client {

protocol::CoreError proof_timed_out() { return ipc::ipc_error("owner proof response timed out"); }

protocol::CoreError proof_read_failed(const std::string& reason) {
  return ipc::ipc_error(fmt::format("owner proof read failed: {}", reason));
}

protocol::CoreError proof_missing() { return ipc::ipc_error("owner closed connection before proving ownership"); }

protocol::CoreError proof_too_large() { return ipc::ipc_error("owner proof frame too large"); }

}  // namespace launcher_core::owner_client
