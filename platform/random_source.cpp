/*
 * Builds UUIDs and hex tokens over an overridable byte source; the system instance is a static
 * that draws from random_bytes.
 */
#include "platform/random_source.hpp"

namespace platform {

Uuid RandomSource::uuid_v4() {
  Uuid id;
  fill(std::as_writable_bytes(std::span(id)));
  id[6] = static_cast<std::uint8_t>((id[6] & 0x0f) | 0x40);
  id[8] = static_cast<std::uint8_t>((id[8] & 0x3f) | 0x80);
  return id;
}

// Two simple forms joined: 64 hex digits carrying 244 random bits.
std::string RandomSource::two_uuids_hex() { return uuid_simple(uuid_v4()) + uuid_simple(uuid_v4()); }

namespace {

class SystemRandom final : public RandomSource {
 public:
  void fill(std::span<std::byte> out) override { random_bytes(out); }
};

}  // namespace

RandomSource& system_random() {
  static SystemRandom source;
  return source;
}

}  // namespace platform
