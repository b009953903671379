#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "json/json.hpp"

// The pointer `current-generation.json`, which names the launcher
// generation that runs and the last one known good. The reader judges no
// values; the self-update checks them afterwards.
namespace launcher_core::selfupdate_records {

struct GenerationSlot {
  std::string generation_path;  // the generation's directory
  std::string build_identity;
  friend bool operator==(const GenerationSlot&, const GenerationSlot&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<GenerationSlot>) {
  namespace j = json;
  using R = GenerationSlot;
  return j::record<R>("GenerationSlot", j::field("generation_path", &R::generation_path),
                      j::field("build_identity", &R::build_identity));
}
// clang-format on

struct GenerationPointer {
  std::uint32_t schema = 1;
  GenerationSlot active;
  GenerationSlot last_known_good;
  friend bool operator==(const GenerationPointer&, const GenerationPointer&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<GenerationPointer>) {
  namespace j = json;
  using R = GenerationPointer;
  return j::record<R>("GenerationPointer", j::field("schema", &R::schema), j::field("active", &R::active),
                      j::field("last_known_good", &R::last_known_good));
}
// clang-format on

[[nodiscard]] std::string generation_pointer_write_json(const GenerationPointer& pointer);
[[nodiscard]] json::Result<GenerationPointer> generation_pointer_read_json(std::string_view text);

}  // namespace launcher_core::selfupdate_records
