/*
 * Builds the InvalidArgument error for a dev-only option given outside dev mode, pairing the IPC
 * command name with a fixed text for each option group.
 */
#include "runner/dev_refusals.hpp"

#include <string>

namespace tamctl::runner {

namespace {

std::string_view refusal_text(DevOnlyOption option) {
  switch (option) {
    case DevOnlyOption::trust_anchor:
      return "--key-id/--public-key are dev-only; refused in production mode";
    case DevOnlyOption::manifest:
      return "--manifest is dev-only; refused in production mode";
    case DevOnlyOption::feed:
      return "--feed is dev-only; refused in production mode";
  }
  // Reached only for a value outside the three enumerators, which then gives an empty message.
  return {};
}

}  // namespace

launcher_core::protocol::CoreError dev_only_refusal(std::string_view command, DevOnlyOption option) {
  return launcher_core::protocol::CoreError::InvalidArgument{std::string(command), std::string(refusal_text(option))};
}

}  // namespace tamctl::runner
