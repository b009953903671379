#include "platform/constant_time.hpp"

#include <openssl/crypto.h>

namespace platform {

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // CRYPTO_memcmp reads every byte whatever it finds; an empty pair is equal.
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace platform
