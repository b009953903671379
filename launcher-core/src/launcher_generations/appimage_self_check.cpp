/*
 * Checks that a running Linux launcher is the AppImage of an expected generation. It ties the
 * mounted executable back to an outer AppImage file and that file's generation directory.
 * appimage_generation_self_verify resolves the paths and maps the outer file to its generation. It
 * then checks the mount source, derives the inner path and compares the executable's digest with
 * the inner inventory. Each helper reports failure as an empty result or false, so any failing
 * step makes the check false.
 */
#include "launcher_generations/appimage_self_check.hpp"

#include <fmt/format.h>

#include <vector>

#include "json/json.hpp"
#include "launcher_generations/internal/regular_file.hpp"
#include "launcher_generations/launcher_generation_layout.hpp"
#include "launcher_generations/mount_field.hpp"
#include "launcher_generations/path_compare.hpp"
#include "platform/canonical_path.hpp"
#include "platform/constant_time.hpp"
#include "platform/path_parts.hpp"
#include "protocol/self_update_errors.hpp"
#include "stored_files/file_digest.hpp"

namespace launcher_core::launcher_generations {
namespace {

// In a mountinfo line this lone dash separates the per-mount fields from the filesystem type,
// source and options.
constexpr std::string_view kMountSeparator = " - ";

// The blank-separated fields of one part of a mountinfo line.
std::vector<std::string_view> fields_of(std::string_view text) {
  // Runs of blanks act as one separator and no empty fields are produced, so " a  b\t" gives two
  // fields.
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t start = text.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    std::size_t end = text.find_first_of(" \t", start);
    if (end == std::string_view::npos) end = text.size();
    fields.push_back(text.substr(start, end - start));
    at = end;
  }
  return fields;
}

// The digest of the file at the resolved path `path`, hashed as it is read.
std::optional<std::string> file_digest(platform::FileSystem& fs, const std::string& path) {
  // The digest is taken from the opened file handle. Any failure along the way gives none.
  const platform::PathParts parts = platform::split_path(path);
  auto dir = fs.open_directory(parts.parent);
  if (!dir) return std::nullopt;
  auto file = (*dir)->open_file(parts.name, platform::FileAccess::read);
  if (!file) return std::nullopt;
  auto hashed = stored_files::hash_open_file(**file);
  if (!hashed) return std::nullopt;
  return std::move(hashed->digest);
}

std::optional<std::string> inner_digest(platform::FileSystem& fs, const std::string& generation,
                                        const std::string& inner) {
  auto dir = fs.open_directory(generation);
  if (!dir) return std::nullopt;
  auto bytes = (*dir)->read_file(kInnerInventoryName, kInnerInventoryReadLimit);
  if (!bytes) return std::nullopt;
  auto inventory = inner_inventory_parse(bytes->bytes);
  if (!inventory) return std::nullopt;
  auto found = inventory->find(inner);
  if (found == inventory->end()) return std::nullopt;
  return found->second;
}

// The mount that holds the executable, when the table names one, was made
// from this very outer AppImage.
bool mounted_from(const platform::MountTable& mounts, const std::string& executable, const std::string& outer) {
  auto table = mounts.read();
  // An unreadable table or no matching mount skips this check by returning true. Only a source
  // that is found but does not lead to the outer file fails it.
  if (!table) return true;
  auto source = appimage_mount_source(*table, executable);
  if (!source) return true;
  // An absolute source must resolve to the outer path. Any other source is compared by file name
  // only.
  if (source->starts_with('/')) {
    auto resolved = platform::canonical_path(*source);
    return resolved && *resolved == outer;
  }
  return *source == platform::split_path(outer).name;
}

}  // namespace

std::expected<std::string, protocol::CoreError> generation_dir_from_appimage(platform::FileSystem& fs,
                                                                             const std::string& path) {
  auto resolved = platform::canonical_path(path);
  if (!resolved) return protocol::self_update_refused(fmt::format("outer AppImage path does not resolve at {}", path));
  if (!internal::regular_file_at(fs, *resolved)) {
    return protocol::self_update_refused(fmt::format("outer AppImage is not a file at {}", *resolved));
  }
  auto parent = parent_path(*resolved);
  if (!parent) return protocol::self_update_refused("outer AppImage path has no parent directory");
  if (!internal::regular_file_in(fs, *parent, kReceiptName)) {
    return protocol::self_update_refused(
        fmt::format("outer AppImage is not a generation (no {} at {})", kReceiptName, *parent));
  }
  return std::move(*parent);
}

std::optional<std::string> appimage_mount_source(std::string_view table, std::string_view path) {
  std::optional<std::string> source;
  std::size_t longest = 0;
  std::size_t at = 0;
  while (at < table.size()) {
    std::size_t end = table.find('\n', at);
    if (end == std::string_view::npos) end = table.size();
    std::string_view line = table.substr(at, end - at);
    at = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::size_t separator = line.find(kMountSeparator);
    if (separator == std::string_view::npos) continue;
    const auto before = fields_of(line.substr(0, separator));
    const auto after = fields_of(line.substr(separator + kMountSeparator.size()));
    // The mount point is the fifth field before the dash and the source the second field after it,
    // so lines with fewer fields are skipped.
    if (before.size() < 5 || after.size() < 2) continue;
    const std::string mount_point = mount_field_unescape(before[4]);
    if (mount_point.size() < kAppImageMountPrefix.size() || !mount_point.starts_with(kAppImageMountPrefix)) continue;
    if (!path_within(path, mount_point)) continue;
    // A later match wins only when strictly longer. With mounts at "/tmp/.mount_A" and
    // "/tmp/.mount_A/sub" both holding "/tmp/.mount_A/sub/f", the second wins; equal lengths keep
    // the earlier line.
    if (source && mount_point.size() <= longest) continue;
    longest = mount_point.size();
    source = mount_field_unescape(after[1]);
  }
  return source;
}

std::optional<std::string> appimage_inner_path(std::string_view executable) {
  const auto components = path_components(executable);
  // "/tmp/.mount_Ab12/usr/bin/app" gives "usr/bin/app". A relative path, or the bare mount
  // directory, gives none.
  if (components.size() < 4 || components[0] != "/" || components[1] != "tmp" ||
      !components[2].starts_with(".mount_")) {
    return std::nullopt;
  }
  return fmt::format("{}", fmt::join(components.begin() + 3, components.end(), "/"));
}

std::optional<std::map<std::string, std::string>> inner_inventory_parse(std::string_view bytes) {
  auto inventory = json::from_text<std::map<std::string, std::string>>(bytes);
  if (!inventory) return std::nullopt;
  return std::move(*inventory);
}

bool appimage_generation_self_verify(platform::FileSystem& fs, const platform::MountTable& mounts,
                                     const std::string& executable, const std::string& expected_generation,
                                     const std::optional<std::string>& outer_appimage) {
  auto exe = platform::canonical_path(executable);
  if (!exe || !exe->starts_with(kAppImageMountPrefix) || !internal::regular_file_at(fs, *exe)) return false;
  auto generation = platform::canonical_path(expected_generation);
  if (!generation) return false;

  std::string outer_path;
  if (outer_appimage) {
    outer_path = *outer_appimage;
  } else {
    // Without an outer path given, the generation's Linux entry point is looked up from the
    // generation path as given, not the resolved one.
    auto entry = generation_entry_point(fs, expected_generation, catalog::OsName::linux);
    if (!entry) return false;
    outer_path = std::move(*entry);
  }
  auto outer = platform::canonical_path(outer_path);
  if (!outer || !internal::regular_file_at(fs, *outer)) return false;
  auto outer_generation = generation_dir_from_appimage(fs, *outer);
  // The outer file's generation must be the same path as the resolved expected one, so an AppImage
  // belonging to another generation fails here.
  if (!outer_generation || !same_path(*outer_generation, *generation)) return false;
  if (!mounted_from(mounts, *exe, *outer)) return false;

  auto inner = appimage_inner_path(*exe);
  if (!inner) return false;
  auto expected = inner_digest(fs, *outer_generation, *inner);
  if (!expected) return false;
  auto actual = file_digest(fs, *exe);
  // A missing digest on either side fails, and the final comparison runs in constant time.
  return actual && platform::constant_time_equal(*actual, *expected);
}

}  // namespace launcher_core::launcher_generations
