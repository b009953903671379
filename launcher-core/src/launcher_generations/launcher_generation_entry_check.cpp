/*
 * Finds a generation's entry point by the platform's rule and refuses it unless a regular file
 * stands there once links are followed.
 */
#include "launcher_generations/launcher_generation_entry_check.hpp"

#include <fmt/format.h>

#include "launcher_generations/internal/regular_file.hpp"
#include "launcher_generations/launcher_generation_layout.hpp"
#include "protocol/self_update_errors.hpp"

namespace launcher_core::launcher_generations {

std::expected<std::string, protocol::CoreError> runnable_entry_point(platform::FileSystem& fs,
                                                                     const std::string& generation,
                                                                     catalog::OsName os) {
  auto entry = generation_entry_point(fs, generation, os);
  if (!entry) return entry;
  // A folder that will not open, a failed stat and a non-regular entry all fold into this one
  // refusal, so an unreadable entry point reads as missing.
  if (!internal::regular_file_at(fs, *entry)) {
    return std::unexpected(protocol::self_update_refusal(fmt::format("target entry point is missing at {}", *entry)));
  }
  return entry;
}

}  // namespace launcher_core::launcher_generations
