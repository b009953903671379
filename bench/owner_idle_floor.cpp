// The floor for an idle owner's CPU: one thread and one event loop that
// ticks every 500 ms (the serve loop's period) and looks at the lock file
// at each tick (the lock watchdog's slowest look), until SIGTERM or SIGINT.
// owner_daemon_bench.py runs it beside an idle owner over the same seconds.
//   owner_idle_floor <lock file>
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <system_error>

namespace {

// Runs `tick` every `period` on `io`, on the schedule's own beat (a late
// tick does not push the later ones back), as the owner's timers do.
void every(asio::steady_timer& timer, std::chrono::milliseconds period, std::function<void()> tick) {
  timer.expires_at(timer.expiry() + period);
  timer.async_wait([&timer, period, tick = std::move(tick)](const std::error_code& ec) mutable {
    if (ec) return;
    tick();
    every(timer, period, std::move(tick));
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: owner_idle_floor <lock file>\n");
    return 2;
  }
  const std::filesystem::path lock = argv[1];
  asio::io_context io(1);
  asio::steady_timer serve(io, std::chrono::steady_clock::now());
  std::size_t seen = 0;
  std::size_t ticks = 0;
  every(serve, std::chrono::milliseconds{500}, [&] {
    ++ticks;
    std::error_code ec;
    seen += std::filesystem::status(lock, ec).type() == std::filesystem::file_type::regular ? 1 : 0;
  });
  asio::signal_set stop(io, SIGTERM, SIGINT);
  stop.async_wait([&](const std::error_code&, int) { io.stop(); });
  io.run();
  std::printf("lock seen %zu times, %zu serve ticks\n", seen, ticks);
  return 0;
}
