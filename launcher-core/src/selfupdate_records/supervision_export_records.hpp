#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "instances/process_identity_record.hpp"
#include "json/json.hpp"

// The supervision export `self-update-supervision.<op>.json`: the game
// clients that ran when a hand-off began, for the generation that takes
// over. This program writes it and removes it with the operation's other
// sidecars; it reads it back only to check it.
namespace launcher_core::selfupdate_records {

struct SupervisedChild {
  std::string game;
  std::string channel;
  std::string profile;
  std::uint32_t pid = 0;
  instances::Nanos128 process_start_time_nanos = 0;  // 64 bits on disk
  std::string boot_identity;
  friend bool operator==(const SupervisedChild&, const SupervisedChild&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<SupervisedChild>) {
  namespace j = json;
  using R = SupervisedChild;
  return j::record<R>("SupervisedChild", j::field("game", &R::game), j::field("channel", &R::channel),
                      j::field("profile", &R::profile), j::field("pid", &R::pid),
                      j::field<instances::NanosAsU64>("process_start_time_nanos", &R::process_start_time_nanos),
                      j::field("boot_identity", &R::boot_identity));
}
// clang-format on

struct SupervisionExport {
  std::uint32_t schema = 1;
  std::string operation_id;
  std::vector<SupervisedChild> children;
  friend bool operator==(const SupervisionExport&, const SupervisionExport&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<SupervisionExport>) {
  namespace j = json;
  using R = SupervisionExport;
  return j::record<R>("SupervisionExport", j::field("schema", &R::schema),
                      j::field("operation_id", &R::operation_id), j::field("children", &R::children));
}
// clang-format on

[[nodiscard]] std::string supervision_export_write_json(const SupervisionExport& supervision);
[[nodiscard]] json::Result<SupervisionExport> supervision_export_read_json(std::string_view text);

}  // namespace launcher_core::selfupdate_records
