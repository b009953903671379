/*
 * Registers the install, verify and cancel records with LAUNCHER_JSON_COMPILE, together with the
 * envelopes the client reads their responses in.
 */
#include "protocol/install_contract.hpp"

#include "json/record_codec.hpp"
#include "protocol/envelopes.hpp"

// The fixture travels only nested inside requests, so it gets no envelope of its own.
LAUNCHER_JSON_COMPILE(launcher_core::protocol::DevManifestFixture);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::InstallUpdateRequest);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::InstallUpdateResponse);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::VerifyFilesRequest);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::VerifyFilesResponse);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::CancelOperationRequest);
// Listed for the `committed` member of `CancelOperationResponse`. Like the fixture, it has no
// envelope.
LAUNCHER_JSON_COMPILE(launcher_core::protocol::CommittedInstallIdentity);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::CancelOperationResponse);

// The response lines that carry them, as the client reads them.
LAUNCHER_JSON_COMPILE(launcher_core::protocol::ResponseEnvelope<launcher_core::protocol::InstallUpdateResponse>);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::ResponseEnvelope<launcher_core::protocol::VerifyFilesResponse>);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::ResponseEnvelope<launcher_core::protocol::CancelOperationResponse>);
