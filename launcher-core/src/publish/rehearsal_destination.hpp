#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "publish/environment_lookup.hpp"
#include "publish/publication_evidence.hpp"
#include "publish/publish_refusal.hpp"

// What takes production's place in a dry run: a destination that keeps the
// objects in memory and admits only a mock object store or a loopback HTTP
// endpoint. Every refusal is recorded as a policy decision.
namespace launcher_core::publish {

enum class EndpointClass { mock, loopback, forbidden };

// "mock-s3://<something that parses>" is a mock; an http URL on localhost,
// 127.0.0.0/8 or [::1] is loopback; everything else is forbidden.
[[nodiscard]] EndpointClass classify_upload_endpoint(std::string_view endpoint);

struct RehearsalDestination {
  std::string endpoint;                              // the endpoint's label
  std::vector<PublicationEvidence> evidence;         // begins with the endpoint record
  std::map<std::string, std::string> objects;        // key -> bytes
  std::map<std::string, std::string> content_types;  // key -> content type
  std::uint64_t refused = 0;
  // The credential sources present when it was made, recorded with each
  // refusal.
  std::vector<std::string> credentials;
};

// The destination for `endpoint`; a forbidden endpoint is refused with
// `ForbiddenEndpoint` and a policy decision. `env` shows the credential
// sources.
[[nodiscard]] PublishResult<RehearsalDestination> rehearsal_destination(std::string_view endpoint,
                                                                        const EnvironmentLookup& env);

// Counts and records one write the destination does not admit; gives
// `ForbiddenEndpoint`.
[[nodiscard]] PublishRefusal refuse_rehearsal_operation(RehearsalDestination& destination, std::string_view key);

}  // namespace launcher_core::publish
