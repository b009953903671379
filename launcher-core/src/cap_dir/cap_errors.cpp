/*
 * Builds the fixed refusal texts of the capability directory module as platform IoError values.
 * Most go through invalid, which tags the text with IoKind::invalid_input. Its template overload
 * formats the arguments first and hands the finished text to the string_view overload. A few use
 * another kind so that callers can branch on it: no_regular_directory_at is not_found,
 * staging_collision_at is already_exists, and refusing_non_replaceable_destination takes its kind
 * from the overwrite setting.
 */
#include "cap_dir/cap_errors.hpp"

#include <fmt/format.h>

namespace launcher_core::cap_dir {
namespace {

using platform::IoKind;

IoError invalid(std::string_view text) { return platform::io_message(IoKind::invalid_input, text); }

template <class... Args>
IoError invalid(fmt::format_string<Args...> text, Args&&... args) {
  // Converting the formatted text to string_view selects the non-template overload.
  return invalid(std::string_view(fmt::format(text, std::forward<Args>(args)...)));
}

}  // namespace

IoError cannot_make_empty_path_absolute() { return invalid("cannot make an empty path absolute"); }
IoError held_directory_no_longer_names(std::string_view path) {
  return invalid("held directory no longer names {}", path);
}

IoError empty_artifact_path() { return invalid("empty artifact path"); }
IoError absolute_artifact_path_rejected(std::string_view text) {
  return invalid("absolute artifact path rejected: {}", text);
}
IoError artifact_path_escapes_its_root(std::string_view text) {
  return invalid("artifact path escapes its root: {}", text);
}
IoError empty_artifact_path_component(std::string_view text) {
  return invalid("empty artifact path component: {}", text);
}
IoError artifact_path_has_no_components(std::string_view text) {
  return invalid("artifact path has no components: {}", text);
}

IoError refusing_non_directory_component() { return invalid("refusing non-directory or reparse-point path component"); }
IoError child_dir_must_be_single_name(std::string_view name) {
  return invalid("child dir must be a single name: {}", name);
}
IoError operation_dir_must_be_single_name(std::string_view name) {
  return invalid("operation dir must be a single name: {}", name);
}
IoError refusing_non_directory_at(std::string_view path) { return invalid("refusing non-directory at {}", path); }
IoError no_regular_directory_at(std::string_view path) {
  // It is tagged not_found rather than invalid_input, so not_found() is true for this refusal.
  return platform::io_message(IoKind::not_found, fmt::format("no regular directory at {}", path));
}

IoError refusing_non_regular_file(EntryKind kind, std::string_view path) {
  // The kind is shown by its display name, for example "refusing non-regular file Hardlink at
  // /data/x".
  return invalid("refusing non-regular file {} at {}", entry_kind_display(kind), path);
}
IoError refusing_reparse_point_directory_or_hardlink() {
  return invalid("refusing a reparse point, directory, or hardlink");
}
IoError refusing_to_descend_through(std::string_view path) {
  return invalid("refusing to descend through non-directory at {}", path);
}
IoError path_component_is_a_file(std::string_view path) { return invalid("path component is a file: {}", path); }
IoError staging_collision_at(std::string_view path) {
  // It carries the already_exists kind, so a caller can tell a collision from a malformed request.
  return platform::io_message(IoKind::already_exists, fmt::format("staging collision at {}", path));
}

IoError refusing_to_move_non_regular_file(EntryKind kind, std::string_view path) {
  return invalid("refusing to move non-regular file {} at {}", entry_kind_display(kind), path);
}
IoError refusing_non_replaceable_destination(std::string_view path, platform::Overwrite overwrite) {
  // With Overwrite::no the refusal is already_exists. With any other setting the destination was
  // meant to be replaced, so the refusal is invalid_input.
  return platform::io_message(overwrite == platform::Overwrite::no ? IoKind::already_exists : IoKind::invalid_input,
                              fmt::format("refusing to move onto non-replaceable destination at {}", path));
}
IoError refusing_to_move_reparse_point_directory_or_hardlink() {
  return invalid("refusing to move a reparse point, directory, or hardlink");
}

IoError child_name_must_be_single_name(std::string_view name) {
  return invalid("child name must be a single name: {}", name);
}
IoError refusing_to_sync_past(std::string_view path) {
  return invalid("refusing to sync past non-regular entry at {}", path);
}

}  // namespace launcher_core::cap_dir
