#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// The three claims the owner holds for a running game client instance,
// each kept in the owner state under the instance id: the right to write
// its profile, the Java runtime it runs on, and the generation its launch
// bound. They live in memory only; start-up recovery takes them again for
// instances that survived an owner restart.
namespace launcher_core::owner_state {

// The exclusive right of one instance to write one game profile.
struct ProfileLease {
  std::string game;
  std::string profile;
  std::string instance_id;
  friend bool operator==(const ProfileLease&, const ProfileLease&) = default;
};

// The runtime pinned by a system Java runtime (dev mode) instead of a digest.
inline constexpr std::string_view kSystemJavaPin = "system-java";

// The Java runtime an instance runs on; it is not removed or replaced while
// pinned.
struct RuntimePin {
  std::string digest;  // the runtime digest, or kSystemJavaPin
  std::string instance_id;
  friend bool operator==(const RuntimePin&, const RuntimePin&) = default;
};

// The generation a launch bound to an instance. A launch claims its
// channel with an empty digest before it resolves the active generation,
// so that no generation of the channel is reclaimed between the moment it
// is resolved and the moment it is claimed.
struct BoundGeneration {
  std::string game;
  std::string channel;
  std::string version_digest;
  std::uint64_t version_generation = 0;
  std::string instance_id;
  friend bool operator==(const BoundGeneration&, const BoundGeneration&) = default;
};

}  // namespace launcher_core::owner_state
