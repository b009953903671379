#include "launcher_generations/launcher_generation_entry_check.hpp"

#include <fmt/format.h>

#include "launcher_generations/launcher_generation_layout.hpp"
#include "launcher_generations/self_update_errors.hpp"
#include "platform/link_follow.hpp"
#include "platform/path_parts.hpp"

namespace launcher_core::launcher_generations {
namespace {

bool is_regular_file_following_links(platform::FileSystem& fs, const std::string& path) {
  const platform::PathParts parts = platform::split_path(path);
  auto dir = fs.open_directory(parts.parent);
  if (!dir) return false;
  auto info = platform::stat_following_links(**dir, parts.name);
  return info && info->is_regular();
}

}  // namespace

std::expected<std::string, protocol::CoreError> runnable_entry_point(platform::FileSystem& fs,
                                                                     const std::string& generation,
                                                                     catalog::OsName os) {
  auto entry = generation_entry_point(fs, generation, os);
  if (!entry) return entry;
  if (!is_regular_file_following_links(fs, *entry)) {
    return std::unexpected(self_update_refusal(fmt::format("target entry point is missing at {}", *entry)));
  }
  return entry;
}

}  // namespace launcher_core::launcher_generations
