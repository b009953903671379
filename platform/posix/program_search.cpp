/*
 * Resolves a command name to a runnable file by trying each colon-separated directory of the
 * search path in order, checking each candidate with stat and access.
 */
#include "platform/program_search.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

// Both tests are needed: access alone would accept a searchable directory, and stat alone ignores
// the permission bits.
bool is_executable_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

IoResult<std::string> find_program(std::string_view name, std::string_view search_path) {
  if (name.empty()) return std::unexpected(io_error(ENOENT, "spawn", name));
  if (name.find('/') != std::string_view::npos) return std::string(name);
  for (std::size_t from = 0;;) {
    const std::size_t colon = search_path.find(':', from);
    std::string_view dir = search_path.substr(from, colon == std::string_view::npos ? search_path.npos : colon - from);
    // An empty entry means the current directory, as with the middle entry of "/bin::/usr/bin" or
    // a trailing colon.
    if (dir.empty()) dir = ".";
    std::string candidate(dir);
    candidate += '/';
    candidate += name;
    if (is_executable_file(candidate)) return candidate;
    if (colon == std::string_view::npos) return std::unexpected(io_error(ENOENT, "spawn", name));
    from = colon + 1;
  }
}

}  // namespace platform
