/*
 * Joins relative paths to the client's working directory and keeps the first failure when that
 * directory is unknown.
 */
#include "runner/owner_paths.hpp"

#include <fmt/format.h>

namespace tamctl::runner {

std::string OwnerPaths::operator()(const std::string& path) {
  if (path.empty() || path.front() == '/') return path;
  if (!working_directory_) {
    if (!failure_) {
      failure_ = launcher_core::protocol::CoreError::Io{
          fmt::format("cannot send the relative path '{}' to the owner: the working directory is unknown: {}", path,
                      working_directory_.error())};
    }
    // The text comes back unchanged so the request can still be built; the caller checks failure()
    // before sending.
    return path;
  }
  const std::string& base = *working_directory_;
  // A base ending in '/' is not doubled: "/" with "a.txt" gives "/a.txt", while "/home/u" gives
  // "/home/u/a.txt".
  if (!base.empty() && base.back() == '/') return base + path;
  return base + "/" + path;
}

std::optional<std::string> OwnerPaths::operator()(const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  return (*this)(*path);
}

}  // namespace tamctl::runner
