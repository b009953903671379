/*
 * Decides entry by entry whether an archive entry may be extracted. admit normalises the name and
 * refuses absolute, traversing, empty or repeated names. It also keeps a running byte total and a
 * name set that every later call is checked against.
 */
#include "launcher_generations/payload_admission.hpp"

#include <fmt/format.h>

#include <limits>
#include <vector>

#include "protocol/self_update_errors.hpp"

namespace launcher_core::launcher_generations {

std::expected<std::string, std::string> PayloadAdmission::admit(std::string_view name, std::uint64_t size) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') {
    return std::unexpected(fmt::format("absolute entry '{}'", name));
  }
  std::vector<std::string_view> kept;
  for (std::size_t start = 0; start <= name.size();) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view component = name.substr(start, end - start);
    // Any ".." is refused, even in "a/../b", which would stay inside.
    if (component == "..") return std::unexpected(fmt::format("parent traversal in '{}'", name));
    if (!component.empty() && component != ".") kept.push_back(component);
    start = end + 1;
  }
  if (kept.empty()) return std::unexpected(fmt::format("empty normalized entry '{}'", name));
  std::string normalised = fmt::format("{}", fmt::join(kept, "/"));
  if (names_.contains(normalised)) return std::unexpected(fmt::format("duplicate entry '{}'", normalised));
  // Adds with saturation: when the size would wrap past the largest value, the total becomes that
  // value, which then exceeds any smaller cap.
  total_ = size > std::numeric_limits<std::uint64_t>::max() - total_ ? std::numeric_limits<std::uint64_t>::max()
                                                                     : total_ + size;
  // The count is checked before the insert, so with 50,000 entries allowed the 50,001st is
  // refused. A total exactly at the cap passes.
  if (total_ > limits_.total_bytes || names_.size() >= limits_.entries) {
    return std::unexpected(std::string("extraction cap exceeded"));
  }
  names_.insert(normalised);
  return normalised;
}

protocol::CoreError payload_archive_rejected(std::string_view reason) {
  return protocol::self_update_refusal(fmt::format("payload archive rejected: {}", reason));
}

std::string seed_archive_path(std::string_view directory, catalog::ArchName arch) {
  return fmt::format("{}/initial-generation-{}.app.tar.gz", directory, catalog::arch_word(arch));
}

}  // namespace launcher_core::launcher_generations
