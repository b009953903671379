#pragma once
#include <string>
#include <string_view>

#include "catalog/grammar.hpp"
#include "crypto/sha256.hpp"
#include "platform/constant_time.hpp"

// The tests the self-update puts to digests, build identities and nonces.
// Each is the library's own, under the name the self-update code reads by.
namespace launcher_core::selfupdate_records {

// Exactly 64 characters of 0-9 and a-f: a SHA-256 digest, a build identity
// or a hand-off nonce. Uppercase hexadecimal is refused.
[[nodiscard]] inline bool is_lower_hex_64(std::string_view text) { return catalog::is_sha256_hex(text); }

// Byte equality whose time depends on the lengths only, never on where two
// values differ: identities, digests and nonces are compared with it.
// Different lengths are unequal; two empty texts are equal.
[[nodiscard]] inline bool bytes_eq_constant_time(std::string_view left, std::string_view right) {
  return platform::constant_time_equal(left, right);
}

// The SHA-256 of the bytes as 64 lowercase hexadecimal characters.
[[nodiscard]] inline std::string sha256_hex(std::string_view bytes) { return crypto::sha256_hex(bytes); }

}  // namespace launcher_core::selfupdate_records
