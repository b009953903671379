#pragma once
#include <cstddef>
#include <span>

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
};

// The kernel's source, shared by the whole program. Thread-safe.
RandomSource& system_random();

}  // namespace platform
