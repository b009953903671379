/*
 * Judges and answers a cooperative-shutdown request, the first line a connection may send instead
 * of a hello. check_cooperative_shutdown is a chain of tests that each return false on failure,
 * and serve_cooperative_shutdown runs it while holding the authority's fence lock, fencing the
 * authority in that same critical section so the check and the fence are never seen apart. A
 * refusal goes out as a handshake failure; an acceptance is answered with a JSON line, and only
 * once that line is written is the shutdown signal announced.
 */
#include "owner_server/cooperative_shutdown.hpp"

#include <fmt/format.h>

#include <limits>
#include <mutex>

#include "owner_server/internal/connection_steps.hpp"
#include "owner_state/owner_state.hpp"
#include "owner_state/recorded_process.hpp"

namespace launcher_core::owner_server {

bool check_cooperative_shutdown(const std::string& data_root, const protocol::CooperativeShutdownRequest& request,
                                const platform::ProcessProbe& probe, const BoundChildLookup& bound_child) {
  if (request.protocol != protocol::kCooperativeShutdownProtocol) return false;
  const std::uint32_t own_pid = platform::ProcessProbe::self_pid();
  if (request.pid != own_pid) return false;
  const auto own = probe.capture(own_pid);
  if (!own || own->process_start_time_nanos > std::numeric_limits<std::uint64_t>::max()) return false;
  if (request.boot_identity != own->boot_identity) return false;
  if (!bound_child) return false;
  const auto binding = bound_child(data_root);
  if (!binding) return false;
  // The start time is cast only after the test above proved it fits in 64 bits, so the value
  // passed is exact.
  return owner_state::shutdown_binding_matches(own_pid, static_cast<std::uint64_t>(own->process_start_time_nanos),
                                               own->boot_identity, request.nonce, *binding);
}

std::string cooperative_shutdown_reply(std::uint32_t pid) {
  return fmt::format(R"({{"protocol":"{}","status":"accepted","pid":{}}})", protocol::kCooperativeShutdownProtocol,
                     pid);
}

namespace internal {

asio::awaitable<void> serve_cooperative_shutdown(ConnectionIo& io,
                                                 const protocol::CooperativeShutdownRequest& request) {
  const ConnectionInputs& inputs = io.inputs();
  bool accepted = false;
  {
    // The lock covers only the synchronous check and the fence and is released at the end of this
    // block, before any co_await, so the coroutine never suspends while holding it.
    std::lock_guard fence(inputs.authority->fence_lock());
    accepted =
        check_cooperative_shutdown(inputs.data_root, request, inputs.context->services().processes, inputs.bound_child);
    if (accepted) inputs.authority->fence();
  }
  if (!accepted) {
    co_await refuse_handshake(io, "cooperative shutdown request refused");
    co_return;
  }
  auto written = co_await io.write_line(cooperative_shutdown_reply(request.pid) + "\n");
  // An answer that could not be written leaves the authority fenced but
  // announces nothing: the serve loop still sees the cleared flag.
  if (written.written()) inputs.shutdown->announce();
}

}  // namespace internal

}  // namespace launcher_core::owner_server
