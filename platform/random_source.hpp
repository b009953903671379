#pragma once
#include <cstddef>
#include <span>
#include <string>

#include "platform/random.hpp"

namespace platform {

// Random bytes as a service that code can be handed, so that a test can
// pass a source whose output it knows (testing/fixed_random.hpp). The real
// one draws from the kernel like random_bytes().
class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // Fills `out` completely; never fails (see random_bytes).
  virtual void fill(std::span<std::byte> out) = 0;

  // A version-4 UUID from this source's bytes.
  [[nodiscard]] Uuid uuid_v4();
  // Two fresh version-4 UUIDs, each as 32 lowercase hexadecimal digits,
  // concatenated: the 64 digits of a token or a hand-off nonce.
  [[nodiscard]] std::string two_uuids_hex();
};

// The kernel's source, shared by the whole program. Thread-safe.
RandomSource& system_random();

}  // namespace platform
