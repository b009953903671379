#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace platform {

// Fills `out` from the kernel's random source. Failure of the system
// generator is unrecoverable: nothing that needs a nonce, token or UUID can
// go on without one, so this aborts rather than returning weak bytes.
void random_bytes(std::span<std::byte> out);

using Uuid = std::array<std::uint8_t, 16>;

// A version-4 UUID: 122 random bits with the version and variant bits set.
Uuid uuid_v4();

// "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx", lowercase.
std::string uuid_hyphenated(const Uuid& id);
// 32 lowercase hexadecimal digits, no separators.
std::string uuid_simple(const Uuid& id);

}  // namespace platform
