#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>

#include "platform/random_source.hpp"

namespace platform {

// A random source for tests: byte i of its output is (seed + i) mod 256, so
// two runs draw the same UUIDs and nonces. Thread-safe.
class FixedRandom final : public RandomSource {
 public:
  explicit FixedRandom(std::uint8_t seed = 0) : next_(seed) {}
  void fill(std::span<std::byte> out) override {
    std::lock_guard lock(mutex_);
    for (auto& b : out) b = static_cast<std::byte>(next_++);
  }

 private:
  std::mutex mutex_;
  std::uint8_t next_;
};

}  // namespace platform
