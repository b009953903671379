#pragma once
#include <cstdint>
#include <optional>

#include "instances/process_identity_record.hpp"
#include "platform/process_identity.hpp"

// Whether a pid still names a running process, as the stop, the list and
// the adoption watch ask it before they decide an instance has ended.
namespace launcher_core::supervision {

enum class ProcessPresence : std::uint8_t {
  gone,     // pid 0 or 1, no such process, or it has ended (a zombie too)
  running,  // a handle on it sees it running
  unknown,  // it could not be opened for another reason
};

[[nodiscard]] ProcessPresence process_presence(std::uint32_t pid);

// The identity the process `pid` has now (`probe`'s capture), or none when
// it is not alive or cannot be examined.
[[nodiscard]] std::optional<instances::ProcessIdentity> current_identity(const platform::ProcessProbe& probe,
                                                                         std::uint32_t pid);

}  // namespace launcher_core::supervision
