#pragma once
#include <unistd.h>

#include <cstdint>
#include <string>

namespace tamctl_test {

// The user that hostile files are given to: "nobody" on Debian.
inline constexpr std::uint32_t kAnotherUser = 65534;

// Gives `path` (a link itself, not its target) to kAnotherUser. False when
// this process may not give files away (it is not root) or already runs as
// that user; tests that need such a file skip then.
inline bool give_to_another_user(const std::string& path) {
  if (::geteuid() == kAnotherUser) return false;
  return ::lchown(path.c_str(), kAnotherUser, kAnotherUser) == 0;
}

}  // namespace tamctl_test
