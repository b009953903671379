#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json.hpp"

// The owner's activation journal, `activation-journal.json`: one entry per
// activation the owner began, pending until it is committed. Written pretty.
// The owner checks ids and statuses itself after reading.
namespace launcher_core::instances {

enum class OwnerActivationStatus { pending, committed };

// clang-format off
constexpr auto json_words(json::Tag<OwnerActivationStatus>) {
  return std::array<std::pair<std::string_view, OwnerActivationStatus>, 2>{{
      {"pending", OwnerActivationStatus::pending},
      {"committed", OwnerActivationStatus::committed},
  }};
}
// clang-format on

struct OwnerActivationEntry {
  std::string id;
  OwnerActivationStatus status = OwnerActivationStatus::pending;
  friend bool operator==(const OwnerActivationEntry&, const OwnerActivationEntry&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<OwnerActivationEntry>) {
  namespace j = json;
  using R = OwnerActivationEntry;
  return j::record<R>("OwnerActivationEntry", j::field("id", &R::id), j::field("status", &R::status));
}
// clang-format on

struct OwnerActivationJournal {
  std::uint32_t schema = 1;
  std::vector<OwnerActivationEntry> activations;  // `[]` when empty
  friend bool operator==(const OwnerActivationJournal&, const OwnerActivationJournal&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<OwnerActivationJournal>) {
  namespace j = json;
  using R = OwnerActivationJournal;
  return j::record<R>("OwnerActivationJournal", j::field("schema", &R::schema),
                      j::field("activations", &R::activations));
}
// clang-format on

// The whole journal in the pretty form.
[[nodiscard]] std::string owner_activation_journal_write_json(const OwnerActivationJournal& journal);
// Structure only: the owner's own reader goes on to check the values.
[[nodiscard]] json::Result<OwnerActivationJournal> owner_activation_journal_read_json(std::string_view text);

}  // namespace launcher_core::instances
