#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "install/activation_records.hpp"
#include "json/json.hpp"

// `activation.journal.json`: written before `activation.json` is replaced,
// so that recovery can tell whether the record on disk is still the old one.
namespace launcher_core::install {

struct ActivationJournal {
  std::uint32_t schema = 1;
  // The committing install's operation id, or the step that rewrites the
  // record ("begin_attempt_exact", "mark_good", "abandon_attempt",
  // "record_crash", "verify_files").
  std::string operation_id;
  ActivationRecord old_record;
  std::string old_record_sha256;             // 64 lowercase hex digits
  std::optional<GenerationRef> next_active;  // written `null` when none
  std::uint64_t next_generation = 0;
  friend bool operator==(const ActivationJournal&, const ActivationJournal&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<ActivationJournal>) {
  namespace j = json;
  using R = ActivationJournal;
  return j::record<R>("ActivationJournal", j::field("schema", &R::schema), j::field("operation_id", &R::operation_id),
                      j::field("old_record", &R::old_record), j::field("old_record_sha256", &R::old_record_sha256),
                      j::field("next_active", &R::next_active).defaulted(),
                      j::field("next_generation", &R::next_generation));
}
// clang-format on

[[nodiscard]] std::string activation_journal_write_json(const ActivationJournal& journal);
[[nodiscard]] json::Result<ActivationJournal> activation_journal_read_json(std::string_view text);

// SHA-256, as 64 lowercase hex digits, of the exact bytes that
// `activation_record_write_json` gives for `record`.
[[nodiscard]] std::string activation_record_sha256(const ActivationRecord& record);

// The journal to write before replacing `old_record` with `next_record`.
[[nodiscard]] ActivationJournal activation_journal_for(std::string operation_id, const ActivationRecord& old_record,
                                                       const ActivationRecord& next_record);

// Whether recovery may trust the journal: schema 1, and a fresh writing of
// the parsed `old_record` hashes to `old_record_sha256`, compared as text (an
// uppercase digest never matches).
[[nodiscard]] bool activation_journal_intact(const ActivationJournal& journal);

}  // namespace launcher_core::install
