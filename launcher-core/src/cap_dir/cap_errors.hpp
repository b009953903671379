#pragma once
#include <string_view>

#include "cap_dir/cap_dir.hpp"

// Every refusal of the capability handles, worded once. Each is an
// `IoError` whose message is the text alone; its kind is invalid-input
// unless said otherwise. Placeholders take the path joined with the name
// the refusal is about, or the text as given.
namespace launcher_core::cap_dir {

// Binding and re-checking a root.
[[nodiscard]] IoError cannot_make_empty_path_absolute();
[[nodiscard]] IoError held_directory_no_longer_names(std::string_view path);

// Relative artifact paths.
[[nodiscard]] IoError empty_artifact_path();
[[nodiscard]] IoError absolute_artifact_path_rejected(std::string_view text);
[[nodiscard]] IoError artifact_path_escapes_its_root(std::string_view text);
[[nodiscard]] IoError empty_artifact_path_component(std::string_view text);
[[nodiscard]] IoError artifact_path_has_no_components(std::string_view text);

// Opening directories.
[[nodiscard]] IoError refusing_non_directory_component();
[[nodiscard]] IoError child_dir_must_be_single_name(std::string_view name);
[[nodiscard]] IoError operation_dir_must_be_single_name(std::string_view name);
[[nodiscard]] IoError refusing_non_directory_at(std::string_view path);
// Kind not-found, so callers that branch on a missing parent treat it alike.
[[nodiscard]] IoError no_regular_directory_at(std::string_view path);

// Opening and creating files.
[[nodiscard]] IoError refusing_non_regular_file(EntryKind kind, std::string_view path);
[[nodiscard]] IoError refusing_reparse_point_directory_or_hardlink();
[[nodiscard]] IoError refusing_to_descend_through(std::string_view path);
[[nodiscard]] IoError path_component_is_a_file(std::string_view path);
// Kind already-exists.
[[nodiscard]] IoError staging_collision_at(std::string_view path);

// Moving.
[[nodiscard]] IoError refusing_to_move_non_regular_file(EntryKind kind, std::string_view path);
// Kind already-exists without permission to replace, invalid-input with it
// (then only the kind of what is there stands in the way).
[[nodiscard]] IoError refusing_non_replaceable_destination(std::string_view path, platform::Overwrite overwrite);
[[nodiscard]] IoError refusing_to_move_reparse_point_directory_or_hardlink();

// Removing and syncing.
[[nodiscard]] IoError child_name_must_be_single_name(std::string_view name);
[[nodiscard]] IoError refusing_to_sync_past(std::string_view path);

}  // namespace launcher_core::cap_dir
