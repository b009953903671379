#pragma once
#include <cstdint>

// The `percent` of a download-progress event: a 32-bit float the owner
// keeps finite, so that every event it writes can be read back.
namespace launcher_core::protocol {

// done / total * 100 in 32-bit floating point, division first; 100 when
// total is 0. Finite for every input.
float download_percent(std::uint64_t done, std::uint64_t total);

}  // namespace launcher_core::protocol
