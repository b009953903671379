/*
 * Registers the games and instance records, and the response envelopes the client reads them in,
 * with LAUNCHER_JSON_COMPILE in the file that includes the record codec.
 */
#include "protocol/games_contract.hpp"

#include "json/record_codec.hpp"
#include "protocol/envelopes.hpp"

// `GameSummary` and `InstanceSummary` are listed on their own because they are also list elements,
// both inside the list responses and in the snapshot.
LAUNCHER_JSON_COMPILE(launcher_core::protocol::GameSummary);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::ListGamesResponse);
// The request records get no envelope: they reach the owner inside `IpcRequest::params` as a JSON
// value.
LAUNCHER_JSON_COMPILE(launcher_core::protocol::LaunchRequest);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::LaunchResponse);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::StopInstanceRequest);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::StopInstanceResponse);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::FocusInstanceRequest);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::FocusInstanceResponse);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::ListInstancesRequest);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::InstanceSummary);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::ListInstancesResponse);

// The response lines that carry them, as the client reads them.
LAUNCHER_JSON_COMPILE(launcher_core::protocol::ResponseEnvelope<launcher_core::protocol::ListGamesResponse>);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::ResponseEnvelope<launcher_core::protocol::LaunchResponse>);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::ResponseEnvelope<launcher_core::protocol::StopInstanceResponse>);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::ResponseEnvelope<launcher_core::protocol::FocusInstanceResponse>);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::ResponseEnvelope<launcher_core::protocol::ListInstancesResponse>);
