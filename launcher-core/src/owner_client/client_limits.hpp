#pragma once
#include <chrono>
#include <cstddef>

namespace launcher_core::owner_client {

using std::chrono::nanoseconds;

// Every time limit of the client's side of the loopback protocol. The
// defaults are the values the system runs with; tests shorten them so that
// nothing waits for real seconds. How long a client waits for the answer to
// a request is the command's own (api/commands.hpp `answer`).
struct ClientTimeouts {
  nanoseconds connect = std::chrono::seconds{2};
  nanoseconds hello_write = std::chrono::seconds{5};
  nanoseconds proof_read = std::chrono::seconds{5};
  nanoseconds request_write = std::chrono::seconds{5};
  nanoseconds subscribe_ack = std::chrono::seconds{5};
  // Each write and each read of the readiness probe's two requests.
  nanoseconds readiness_exchange = std::chrono::seconds{5};
  // Between two attempts of a readiness wait.
  nanoseconds readiness_poll = std::chrono::milliseconds{50};
};

// The longest answer or event line the client holds. The owner proved it
// holds the token before any of these arrive, so the bound only keeps a
// broken owner from filling the client's memory; a snapshot of a busy owner
// is a few megabytes.
inline constexpr std::size_t kAnswerLineLimit = std::size_t{64} << 20;

// Room in each of the two queues between the owner's event lines and the
// consumer of a subscription. Each stage waits for room, so a slow consumer
// slows the owner instead of losing events.
inline constexpr std::size_t kEventQueueCapacity = 256;

}  // namespace launcher_core::owner_client
