#pragma once
#include <filesystem>
#include <optional>
#include <string_view>

namespace launcher_core::build_info {

// The default data root: the local application data folder joined with the
// application directory name, or "./<name>" when that folder is unknown.
// Never canonicalised: the root is used as written.
[[nodiscard]] std::filesystem::path default_data_root(std::string_view app_dir_name,
                                                      const std::optional<std::filesystem::path>& local_app_data);

// Whether `path` names the default data root. With the folder unknown no path
// is the default. When both `path` and the default exist they are compared in
// their canonical (resolved) forms; otherwise as written, component by
// component, so repeated or trailing separators and inner "." components do
// not matter while letter case does. Never fails.
[[nodiscard]] bool is_default_data_root(const std::filesystem::path& path, std::string_view app_dir_name,
                                        const std::optional<std::filesystem::path>& local_app_data);

// Path equality by components, as `is_default_data_root` compares written
// forms.
[[nodiscard]] bool same_path_components(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace launcher_core::build_info
