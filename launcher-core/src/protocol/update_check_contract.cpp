#include "protocol/update_check_contract.hpp"

#include "json/record_codec.hpp"
#include "protocol/envelopes.hpp"

LAUNCHER_JSON_COMPILE(launcher_core::protocol::UpdateSummary);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::CheckUpdatesFixture);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::CheckUpdatesRequest);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::CheckUpdatesResponse);

// The response lines that carry them, as the client reads them.
LAUNCHER_JSON_COMPILE(launcher_core::protocol::ResponseEnvelope<launcher_core::protocol::CheckUpdatesResponse>);
