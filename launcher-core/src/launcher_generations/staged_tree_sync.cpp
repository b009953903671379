/*
 * Runs one whole-tree sync over a staged generation and maps its first failure to an error by the
 * step it failed at. A refused link becomes a self-update refusal; every other step becomes an I/O
 * failure naming the place and reason.
 */
#include "launcher_generations/staged_tree_sync.hpp"

#include <fmt/format.h>

#include "platform/directory_tree.hpp"
#include "protocol/self_update_errors.hpp"

namespace launcher_core::launcher_generations {

std::expected<void, protocol::CoreError> staged_tree_sync(platform::Directory& tree) {
  auto synced = platform::sync_tree(tree, platform::SyncFiles::yes, platform::SyncRefuses::links);
  if (synced) return {};
  const platform::TreeFailure& failure = synced.error();
  auto failed = [&](std::string_view what) {
    return protocol::io_failure(fmt::format("{} failed at {}: {}", what, failure.where, failure.error.reason()));
  };
  switch (failure.step) {
    case platform::TreeStep::open:
    case platform::TreeStep::list:
      return failed("staged tree read");
    case platform::TreeStep::look:
      // A failed look carries only the error's message, without the place.
      return protocol::io_failure(fmt::format("staged tree entry failed: {}", failure.error.message()));
    case platform::TreeStep::refuse:
      return std::unexpected(
          protocol::self_update_refusal(fmt::format("staged tree holds a link at {}", failure.where)));
    case platform::TreeStep::file_open:
      return failed("staged file open");
    case platform::TreeStep::file_sync:
      return failed("staged file sync");
    case platform::TreeStep::dir_sync:
      // A directory sync failure leaves the switch and reaches the last return.
      break;
  }
  return failed("staged directory sync");
}

}  // namespace launcher_core::launcher_generations
