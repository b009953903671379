#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "json/json.hpp"

// "completion-<digest>-<generation>.json": the seal of one placed
// generation, written once its files were verified.
namespace launcher_core::install {

struct CompletionRecord {
  std::string digest;  // manifest digest of the placed generation
  std::uint64_t generation = 0;
  std::uint64_t verified_files = 0;
  std::uint64_t release_sequence = 0;
  std::string operation_id;  // the install operation that placed it
  friend bool operator==(const CompletionRecord&, const CompletionRecord&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<CompletionRecord>) {
  namespace j = json;
  using R = CompletionRecord;
  return j::record<R>("CompletionRecord", j::field("digest", &R::digest), j::field("generation", &R::generation),
                      j::field("verified_files", &R::verified_files),
                      j::field("release_sequence", &R::release_sequence), j::field("operation_id", &R::operation_id));
}
// clang-format on

[[nodiscard]] std::string completion_record_write_json(const CompletionRecord& record);
[[nodiscard]] json::Result<CompletionRecord> completion_record_read_json(std::string_view text);

}  // namespace launcher_core::install
