#pragma once
#include <cstdint>

#include "json/value.hpp"

namespace launcher_core::owner_server {

// The digest by which admission tells a repeated request from another one
// under the same operation id: SipHash-1-3 with both keys zero over the
// params' compact JSON text followed by one byte 0xFF.
//
// A top-level "operation_id" member is left out first (the object's last
// member takes its place; the others keep their order), so params that
// differ only in the operation id they repeat are the same request. The
// order of the other members counts: the same members in another order
// make another fingerprint.
using Fingerprint = std::uint64_t;
[[nodiscard]] Fingerprint request_fingerprint(const json::Value& params);

}  // namespace launcher_core::owner_server
