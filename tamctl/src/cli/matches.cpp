/*
 * Keeps one entry per argument id in first-seen order, found by linear search. add appends a
 * repeat to the existing entry, so first_position stays that of the first occurrence.
 */
#include "cli/matches.hpp"

namespace tamctl::cli {

void Matches::add(std::string_view id, std::string value, std::size_t position) {
  for (auto& entry : entries_) {
    if (entry.id == id) {
      entry.values.push_back(std::move(value));
      return;
    }
  }
  entries_.push_back({std::string(id), {std::move(value)}, position});
}

const Matches::Entry* Matches::find(std::string_view id) const {
  for (const auto& entry : entries_) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

const std::vector<std::string>& Matches::values(std::string_view id) const {
  // A static empty list lets the returned reference outlive the call for absent ids.
  static const std::vector<std::string> kNone;
  const Entry* entry = find(id);
  return entry ? entry->values : kNone;
}

std::size_t Matches::first_position(std::string_view id) const {
  const Entry* entry = find(id);
  // Returns 0 for an absent id, the same value as a real first position of 0, so call contains
  // first.
  return entry ? entry->first_position : 0;
}

}  // namespace tamctl::cli
