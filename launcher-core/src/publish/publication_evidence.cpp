/*
 * Keeps the process-wide list as a function-local static created on first use. Its mutex guards
 * every append and every snapshot, and a snapshot copies the records under the lock, so later
 * appends leave it unchanged.
 */
#include "publish/publication_evidence.hpp"

#include <mutex>

namespace launcher_core::publish {

namespace {

struct EvidenceList {
  std::mutex lock;
  std::vector<PublicationEvidence> records;
};

EvidenceList& evidence_list() {
  static EvidenceList list;
  return list;
}

}  // namespace

void record_publication_evidence(PublicationEvidence record) {
  EvidenceList& list = evidence_list();
  std::lock_guard guard(list.lock);
  list.records.push_back(std::move(record));
}

std::vector<PublicationEvidence> publication_evidence_snapshot() {
  EvidenceList& list = evidence_list();
  std::lock_guard guard(list.lock);
  return list.records;
}

}  // namespace launcher_core::publish
