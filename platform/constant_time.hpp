#pragma once
#include <string_view>

namespace platform {

// True when `a` and `b` hold the same bytes. For secrets a peer presents
// (nonces, tokens, proofs): the time taken depends on the lengths only,
// never on where the first differing byte is, so a peer timing its tries
// learns nothing about the secret byte by byte. The lengths themselves are
// not hidden; the secrets compared have a fixed length.
[[nodiscard]] bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace platform
