#include "install/activation_journal_records.hpp"

#include <openssl/evp.h>

#include <array>
#include <utility>

#include "json/record_codec.hpp"
#include "text/lower_hex.hpp"

namespace launcher_core::install {

namespace {

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  // One-shot EVP digest of a few hundred bytes; it only fails when the
  // library cannot allocate, and then no digest can match.
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) return {};
  return text::lower_hex(std::span<const std::uint8_t>(digest.data(), length));
}

}  // namespace

std::string activation_journal_write_json(const ActivationJournal& journal) { return json::to_text(journal); }

json::Result<ActivationJournal> activation_journal_read_json(std::string_view text) {
  return json::from_text<ActivationJournal>(text);
}

std::string activation_record_sha256(const ActivationRecord& record) {
  return sha256_hex(activation_record_write_json(record));
}

ActivationJournal activation_journal_for(std::string operation_id, const ActivationRecord& old_record,
                                         const ActivationRecord& next_record) {
  ActivationJournal journal;
  journal.schema = 1;
  journal.operation_id = std::move(operation_id);
  journal.old_record = old_record;
  journal.old_record_sha256 = activation_record_sha256(old_record);
  journal.next_active = next_record.active;
  journal.next_generation = next_record.generation;
  return journal;
}

bool activation_journal_intact(const ActivationJournal& journal) {
  if (journal.schema != 1) return false;
  const std::string fresh = activation_record_sha256(journal.old_record);
  return !fresh.empty() && fresh == journal.old_record_sha256;
}

}  // namespace launcher_core::install

LAUNCHER_JSON_COMPILE(launcher_core::install::ActivationJournal);
