/*
 * Registers the dev diagnostic records with LAUNCHER_JSON_COMPILE in the file that includes the
 * record codec, together with the response envelopes the client reads their answers in.
 */
#include "protocol/dev_contract.hpp"

#include "json/record_codec.hpp"
#include "protocol/envelopes.hpp"

LAUNCHER_JSON_COMPILE(launcher_core::protocol::DevValidateCatalogRequest);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::DevValidateCatalogResponse);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::DevVerifyManifestRequest);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::DevVerifyManifestResponse);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::DevResolveRuntimeRequest);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::DevResolveRuntimeResponse);
// There is no envelope for a watch payload: the owner answers `dev.watch` only with an error,
// which travels in the `NoPayload` envelope.
LAUNCHER_JSON_COMPILE(launcher_core::protocol::DevWatchRequest);

// The response lines that carry them, as the client reads them.
LAUNCHER_JSON_COMPILE(launcher_core::protocol::ResponseEnvelope<launcher_core::protocol::DevValidateCatalogResponse>);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::ResponseEnvelope<launcher_core::protocol::DevVerifyManifestResponse>);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::ResponseEnvelope<launcher_core::protocol::DevResolveRuntimeResponse>);
