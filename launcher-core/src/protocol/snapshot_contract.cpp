#include "protocol/snapshot_contract.hpp"

#include "json/record_codec.hpp"
#include "protocol/envelopes.hpp"

LAUNCHER_JSON_COMPILE(launcher_core::protocol::SnapshotResponse);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::SubscribeRequest);

// The response lines that carry them, as the client reads them.
LAUNCHER_JSON_COMPILE(launcher_core::protocol::ResponseEnvelope<launcher_core::protocol::SnapshotResponse>);
