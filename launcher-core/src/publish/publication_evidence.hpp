#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// What the publication tools keep as evidence of what they did and refused:
// a process-wide append-only list behind one lock, never written to disk.
// Texts in it are already redacted; credential sources are names only.
namespace launcher_core::publish {

// One refusal by policy.
struct PolicyDecision {
  std::string gate;     // "production:publish" or a rehearsal endpoint's label
  std::string subject;  // the refused object key (redacted), or empty
  std::vector<std::string> credential_sources;
  std::string outcome;  // "needs-user" or "forbidden-endpoint"
  friend bool operator==(const PolicyDecision&, const PolicyDecision&) = default;
};

// The admitted rehearsal endpoint.
struct EndpointEvidence {
  std::string label, scheme, host;
  std::optional<std::uint16_t> port;
  friend bool operator==(const EndpointEvidence&, const EndpointEvidence&) = default;
};

// An object the rehearsal destination accepted.
struct RehearsalStoreEvidence {
  std::string key;
  std::uint64_t size = 0;
  std::string sha256;
  friend bool operator==(const RehearsalStoreEvidence&, const RehearsalStoreEvidence&) = default;
};

// An object written to production.
struct PutEvidence {
  std::string key, sha256, cache_control;
  std::uint64_t size = 0;
  friend bool operator==(const PutEvidence&, const PutEvidence&) = default;
};

struct InvalidationEvidence {
  std::string id;
  std::uint64_t paths = 0;
  friend bool operator==(const InvalidationEvidence&, const InvalidationEvidence&) = default;
};

struct UplinkFailureEvidence {
  std::string operation;  // "put-object" or "create-invalidation"
  std::string key;        // empty for an invalidation
  std::string message;
  std::uint64_t paths = 0;  // 0 for a write
  friend bool operator==(const UplinkFailureEvidence&, const UplinkFailureEvidence&) = default;
};

using PublicationEvidence = std::variant<PolicyDecision, EndpointEvidence, RehearsalStoreEvidence, PutEvidence,
                                         InvalidationEvidence, UplinkFailureEvidence>;

// Appends one record to the process-wide list; safe from any thread.
void record_publication_evidence(PublicationEvidence record);

// A copy of the process-wide list, for inspection by tests and hosts.
[[nodiscard]] std::vector<PublicationEvidence> publication_evidence_snapshot();

}  // namespace launcher_core::publish
