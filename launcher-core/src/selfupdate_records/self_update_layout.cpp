/*
 * Builds the names and paths of the self-update's files from a layout's root and installs
 * directory. Every path goes through join, so a root written with or without a trailing '/' gives
 * the same path. Record names have the form fixed prefix, operation id, optional kind word, fixed
 * suffix, and operation_of_record_name turns such a name back into its id. record_stage_name draws
 * a new random UUID on each call, so two stage names for one record differ.
 */
#include "selfupdate_records/self_update_layout.hpp"

#include <fmt/format.h>

#include "platform/random.hpp"

namespace launcher_core::selfupdate_records {
namespace {

// Adds a '/' only when the directory lacks one: join("/data", "installs") and join("/data/",
// "installs") both give "/data/installs"; an empty directory gives the name alone.
std::string join(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (dir.back() == '/') return fmt::format("{}{}", dir, name);
  return fmt::format("{}/{}", dir, name);
}

}  // namespace

// The installs directory always follows the root here: root "/data" gives installs
// "/data/installs".
SelfUpdateLayout SelfUpdateLayout::of_root(const std::string& root) { return {root, join(root, "installs")}; }

std::string_view gate_kind_word(GateKind kind) {
  switch (kind) {
    case GateKind::handoff:
      return "handoff";
    case GateKind::restart:
      return "restart";
    case GateKind::finalize:
      return "finalize";
  }
  // Reached only by a value outside the three enumerators, which then reads as "handoff".
  return "handoff";
}

std::string gate_file_name(std::string_view operation_id, GateKind kind) {
  // Operation "op1" with GateKind::restart gives "self-update-gate.op1.restart.json".
  return fmt::format("self-update-gate.{}.{}.json", operation_id, gate_kind_word(kind));
}

std::string gate_lock_file_name(std::string_view operation_id, GateKind kind) {
  return gate_file_name(operation_id, kind) + ".lock";
}

std::string supervision_file_name(std::string_view operation_id) {
  return fmt::format("self-update-supervision.{}.json", operation_id);
}

std::optional<std::string_view> operation_of_record_name(std::string_view name, std::string_view prefix,
                                                         std::string_view suffix) {
  // The size test demands at least one character between prefix and suffix, so prefix and suffix
  // cannot overlap: with prefix "self-update-supervision." and suffix ".json",
  // "self-update-supervision.op1.json" gives "op1", while "self-update-supervision..json" gives
  // none.
  if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) {
    return std::nullopt;
  }
  // The view points into `name`, so it is valid only while that text lives.
  return name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
}

// n = 3 gives "self-update-journal.json.corrupt.3".
std::string corrupt_journal_file_name(std::uint64_t n) { return fmt::format("{}.corrupt.{}", kJournalFile, n); }

std::string root_file_path(const SelfUpdateLayout& layout, std::string_view name) { return join(layout.root, name); }

std::string commit_gate_path(const SelfUpdateLayout& layout, std::string_view operation_id, GateKind kind) {
  return root_file_path(layout, gate_file_name(operation_id, kind));
}

std::string supervision_sidecar_path(const SelfUpdateLayout& layout, std::string_view operation_id) {
  return root_file_path(layout, supervision_file_name(operation_id));
}

std::string launcher_generations_dir(const SelfUpdateLayout& layout) {
  return join(layout.installs, "launcher-generations");
}

std::string launcher_generation_dir(const SelfUpdateLayout& layout, std::string_view name) {
  return join(launcher_generations_dir(layout), name);
}

std::string self_update_staging_dir(const SelfUpdateLayout& layout) { return join(layout.root, "staging/selfupdate"); }

std::string record_stage_name(std::string_view record_name) {
  // The last extension: from the last '.' that is not the name's first
  // character (a leading dot starts a hidden name, not an extension).
  const auto dot = record_name.rfind('.');
  // "self-update-journal.json" keeps the stem "self-update-journal"; "a.b.json" keeps "a.b";
  // ".hidden" and "journal" are kept whole.
  const std::string_view stem = dot == std::string_view::npos || dot == 0 ? record_name : record_name.substr(0, dot);
  return fmt::format("{}.tmp.{}", stem, platform::uuid_simple(platform::uuid_v4()));
}

}  // namespace launcher_core::selfupdate_records
