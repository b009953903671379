/*
 * Builds and recognises the default data root. default_data_root joins the local application data
 * folder with the application directory name, or falls back to "./name" when the folder is
 * unknown. is_default_data_root compares a path with that same join. It first resolves both on
 * disk, and if either cannot be resolved it compares their written forms with
 * same_path_components, which splits both texts through components.
 */
#include "build_info/data_root.hpp"

#include <string>
#include <system_error>
#include <vector>

namespace launcher_core::build_info {

namespace {

// Splits a POSIX path into its components: a leading root marker, then the
// names between separators. Empty names (repeated or trailing separators)
// are dropped, and so is "." except as the very first component.
std::vector<std::string> components(const std::string& text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  if (!text.empty() && text.front() == '/') {
    out.emplace_back("/");
    while (i < text.size() && text[i] == '/') ++i;
  }
  while (i < text.size()) {
    std::size_t end = text.find('/', i);
    if (end == std::string::npos) end = text.size();
    std::string name = text.substr(i, end - i);
    bool first = out.empty();
    // Example: "/a//./b/" gives {"/", "a", "b"}, while "./x" keeps its leading "." as {".", "x"},
    // so "./x" and "x" differ; ".." is kept as a plain name.
    if (!name.empty() && (name != "." || first)) out.push_back(std::move(name));
    i = end;
    while (i < text.size() && text[i] == '/') ++i;
  }
  return out;
}

}  // namespace

std::filesystem::path default_data_root(std::string_view app_dir_name,
                                        const std::optional<std::filesystem::path>& local_app_data) {
  if (local_app_data) return *local_app_data / std::string(app_dir_name);
  return std::filesystem::path(".") / std::string(app_dir_name);
}

bool same_path_components(const std::filesystem::path& a, const std::filesystem::path& b) {
  // Identical native strings match without being split.
  if (a.native() == b.native()) return true;
  return components(a.native()) == components(b.native());
}

bool is_default_data_root(const std::filesystem::path& path, std::string_view app_dir_name,
                          const std::optional<std::filesystem::path>& local_app_data) {
  // Without the folder no path counts as the default, not even the "./name" that default_data_root
  // would return.
  if (!local_app_data) return false;
  const std::filesystem::path root = *local_app_data / std::string(app_dir_name);
  std::error_code path_error;
  std::error_code root_error;
  auto canonical_path = std::filesystem::canonical(path, path_error);
  auto canonical_root = std::filesystem::canonical(root, root_error);
  // canonical fails for a path that does not exist, so a missing path or root falls back to the
  // written comparison, where letter case and ".." still count.
  if (!path_error && !root_error) return canonical_path == canonical_root;
  return same_path_components(path, root);
}

}  // namespace launcher_core::build_info
