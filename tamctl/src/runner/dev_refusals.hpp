#pragma once
#include <string_view>

#include "protocol/core_error.hpp"

// The client's own refusals of dev-only options outside dev mode, decided
// before anything is sent. The owner checks the same requests again.
namespace tamctl::runner {

// The option group a refusal names.
enum class DevOnlyOption {
  trust_anchor,  // --key-id/--public-key of check_updates
  manifest,      // --manifest of the install, migration and self-update commands
  feed,          // --feed of fetch_news
};

// InvalidArgument with `command` (the IPC command name) and the option
// group's fixed text, e.g. "--manifest is dev-only; refused in production
// mode".
[[nodiscard]] launcher_core::protocol::CoreError dev_only_refusal(std::string_view command, DevOnlyOption option);

}  // namespace tamctl::runner
