/*
 * Hands each self-update record of self_update_contract.hpp to LAUNCHER_JSON_COMPILE, with the
 * record codec and the response envelopes in view, so that the requests, payloads, health ping and
 * activation proof are handled by the descriptions in that header.
 */
#include "protocol/self_update_contract.hpp"

#include "json/record_codec.hpp"
#include "protocol/envelopes.hpp"

LAUNCHER_JSON_COMPILE(launcher_core::protocol::SelfUpdateCheckRequest);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::SelfUpdateCheckResponse);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::ApplySelfUpdateRequest);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::ApplySelfUpdateResponse);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::HealthPing);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::HealthPingAccepted);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::ActivationProof);

// The response lines that carry them, as the client reads them.
LAUNCHER_JSON_COMPILE(launcher_core::protocol::ResponseEnvelope<launcher_core::protocol::SelfUpdateCheckResponse>);
// Only these three payloads are also named inside a ResponseEnvelope; the requests and both
// health-ping records are not.
LAUNCHER_JSON_COMPILE(launcher_core::protocol::ResponseEnvelope<launcher_core::protocol::ApplySelfUpdateResponse>);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::ResponseEnvelope<launcher_core::protocol::ActivationProof>);
