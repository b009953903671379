#pragma once
#include <string_view>

#include "json/json.hpp"
#include "protocol/envelopes.hpp"
#include "protocol/self_update_contract.hpp"

// The client's reader of the answer to `self_update_activation_status`
// during a self-update handoff: the envelope with its `ActivationProof`
// read in the same pass. The reader checks no value; the handoff parent
// compares each with what it expects.
namespace launcher_core::protocol {

[[nodiscard]] inline json::Result<ResponseEnvelope<ActivationProof>> read_activation_status_response(
    std::string_view line) {
  return read_response<ActivationProof>(line);
}

}  // namespace launcher_core::protocol
