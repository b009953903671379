/*
 * Decides which upload endpoints a dry run may use and builds the in-memory destination that
 * stands in for production. A forbidden endpoint or refused write is recorded twice: once through
 * `record_publication_evidence` and, for writes, again in the destination's own evidence list.
 */
#include "publish/rehearsal_destination.hpp"

#include "publish/credential_inventory.hpp"
#include "publish/staff_redaction.hpp"
#include "url/url.hpp"

namespace launcher_core::publish {

namespace {

constexpr std::string_view kMockScheme = "mock-s3://";

bool is_loopback_host(const url::Host& host) {
  switch (host.kind) {
    case url::Host::Kind::domain:
      return host.text == "localhost";
    case url::Host::Kind::ipv4:
      return host.text.starts_with("127.");
    case url::Host::Kind::ipv6:
      return host.text == "[::1]";
    default:
      return false;
  }
}

}  // namespace

EndpointClass classify_upload_endpoint(std::string_view endpoint) {
  if (endpoint.starts_with(kMockScheme)) {
    if (endpoint.size() == kMockScheme.size()) return EndpointClass::forbidden;
    return url::Url::parse(endpoint) ? EndpointClass::mock : EndpointClass::forbidden;
  }
  const auto url = url::Url::parse(endpoint);
  // https, any non-http scheme, and an http URL with no host are all forbidden.
  if (!url || url->scheme() != "http" || !url->host()) return EndpointClass::forbidden;
  return is_loopback_host(*url->host()) ? EndpointClass::loopback : EndpointClass::forbidden;
}

PublishResult<RehearsalDestination> rehearsal_destination(std::string_view endpoint, const EnvironmentLookup& env) {
  // The refusal is recorded with an empty key before returning, so a refused endpoint still leaves
  // evidence.
  if (classify_upload_endpoint(endpoint) == EndpointClass::forbidden) {
    record_publication_evidence(
        PolicyDecision{endpoint_label(endpoint), std::string(), credential_inventory(env), "forbidden-endpoint"});
    return refuse(PublishRefusal::ForbiddenEndpoint{});
  }
  RehearsalDestination destination;
  destination.endpoint = endpoint_label(endpoint);
  destination.credentials = credential_inventory(env);
  // Scheme, host and port are filled in only when the endpoint parses as a URL; a mock endpoint
  // that parses gets them too.
  EndpointEvidence record{destination.endpoint, {}, {}, std::nullopt};
  if (const auto url = url::Url::parse(endpoint)) {
    record.scheme = url->scheme();
    record.host = url->hostname();
    record.port = url->port();
  }
  destination.evidence.emplace_back(std::move(record));
  return destination;
}

PublishRefusal refuse_rehearsal_operation(RehearsalDestination& destination, std::string_view key) {
  // Each refused write raises the counter and is recorded with its key redacted, both in the
  // shared evidence and in this destination's list.
  ++destination.refused;
  PolicyDecision decision{destination.endpoint, redact_staff_tokens(key), destination.credentials,
                          "forbidden-endpoint"};
  record_publication_evidence(decision);
  destination.evidence.emplace_back(std::move(decision));
  return PublishRefusal::ForbiddenEndpoint{};
}

}  // namespace launcher_core::publish
