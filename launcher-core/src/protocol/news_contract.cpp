/*
 * Applies LAUNCHER_JSON_COMPILE to every news record, including the dev feed fixture and
 * `NewsItem`. Only the three responses are also compiled inside a `ResponseEnvelope`, the form in
 * which the client reads response lines.
 */
#include "protocol/news_contract.hpp"

#include "json/record_codec.hpp"
#include "protocol/envelopes.hpp"

// The fixture is compiled on its own because `FetchNewsRequest` carries it as a nested field.
LAUNCHER_JSON_COMPILE(launcher_core::protocol::DevNewsFixture);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::FetchNewsRequest);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::FetchNewsResponse);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::GetNewsRequest);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::NewsItem);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::GetNewsResponse);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::GetImportantRequest);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::GetImportantResponse);

// The response lines that carry them, as the client reads them.
LAUNCHER_JSON_COMPILE(launcher_core::protocol::ResponseEnvelope<launcher_core::protocol::FetchNewsResponse>);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::ResponseEnvelope<launcher_core::protocol::GetNewsResponse>);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::ResponseEnvelope<launcher_core::protocol::GetImportantResponse>);
