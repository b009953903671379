/*
 * Fills buffers from the kernel with getrandom, then shapes the bytes into version-4 UUIDs,
 * written as lowercase hex with or without dashes.
 */
#include "platform/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace platform {

void random_bytes(std::span<std::byte> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // getrandom may return fewer bytes than asked, so each pass resumes after the bytes already
    // filled.
    ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::fputs("getrandom failed: no system randomness\n", stderr);
      std::abort();
    }
    done += static_cast<std::size_t>(n);
  }
}

Uuid uuid_v4() {
  Uuid id;
  random_bytes(std::as_writable_bytes(std::span(id)));
  // Byte 6 gets high nibble 4 (the version), and byte 8 keeps six random bits under top bits 10
  // (the variant).
  id[6] = static_cast<std::uint8_t>((id[6] & 0x0f) | 0x40);
  id[8] = static_cast<std::uint8_t>((id[8] & 0x3f) | 0x80);
  return id;
}

namespace {
constexpr char kHex[] = "0123456789abcdef";

std::string hex_with_dashes(const Uuid& id, bool dashes) {
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < id.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping of 36 characters.
    if (dashes && (i == 4 || i == 6 || i == 8 || i == 10)) out.push_back('-');
    out.push_back(kHex[id[i] >> 4]);
    out.push_back(kHex[id[i] & 0x0f]);
  }
  return out;
}
}  // namespace

std::string uuid_hyphenated(const Uuid& id) { return hex_with_dashes(id, true); }
std::string uuid_simple(const Uuid& id) { return hex_with_dashes(id, false); }

}  // namespace platform
