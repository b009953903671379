/*
 * Runs an owner inside the test process. The constructor applies the setup to the doubles and
 * builds a two-worker runtime. start() takes the pre-election lock, blocks on the server start and
 * keeps the server's IPC record and authority. serve() moves the server to a thread that blocks on
 * the serve loop until interrupt_ is announced, and interrupt_and_wait() or ended_within() join
 * that thread. quick_timings() gives short periods and 30 s shutdown budgets.
 */
#include "owner_life/running_owner.hpp"

#include <stdexcept>

#include "async/block_on.hpp"
#include "owner_life/launcher_generation_admission.hpp"
#include "owner_server/test_owner.hpp"

namespace life_test {

life::LifeTimings quick_timings() {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  life::LifeTimings t;
  t.watchdog_period = milliseconds{5};
  t.serve_tick = milliseconds{10};
  t.accept_stop = seconds{30};
  t.task_drain = seconds{30};
  t.scheduler_settle = seconds{30};
  t.lease_wait = seconds{30};
  t.drop_task_lock = seconds{30};
  t.drop_scheduler = seconds{30};
  t.drop_leases = seconds{30};
  return t;
}

// The comma expression runs setup on doubles_ before services() reads them, which relies on
// doubles_ being declared before services_.
RunningOwner::RunningOwner(std::string root, life::StartConfig config, DoublesSetup setup)
    : root_(std::move(root)), config_(std::move(config)), services_((setup(doubles_), doubles_.services())) {
  auto runtime = launcher_core::async::Runtime::create({.worker_threads = 2, .blocking = {.max_threads = 16}});
  if (!runtime) throw std::runtime_error(runtime.error());
  runtime_ = std::move(*runtime);
  config_.root = root_;
  if (config_.flavor.empty()) config_.flavor = "public";
}

// The serving thread is joined before the server and the runtime go, since the server was started
// on this runtime's executor.
RunningOwner::~RunningOwner() {
  if (serving_.joinable()) interrupt_and_wait();
  server_.reset();
  runtime_->shutdown();
}

std::optional<launcher_core::protocol::CoreError> RunningOwner::start() {
  auto lock = life::pre_election(services_, root_);
  if (!lock) return lock.error();
  auto started = launcher_core::async::block_on(life::owner_server_start(
      std::move(*lock), config_, services_, {runtime_->executor(), &runtime_->blocking_pool()}));
  // A failure of block_on itself throws, while an owner start-up error is handed back as the
  // CoreError.
  if (!started) throw std::runtime_error(started.error());
  if (!*started) return started->error();
  server_ = std::move(**started);
  record_ = server_->ipc_info;
  authority_ = server_->authority;
  return std::nullopt;
}

void RunningOwner::serve() {
  life::start_background_schedule(*server_);
  // server_ is moved into the thread, so it is null after serve() and context() may no longer be
  // called.
  serving_ = std::thread([this, server = std::move(server_)]() mutable {
    (void)launcher_core::async::block_on(life::serve_until_shutdown(std::move(server), interrupt_, services_));
    ended_ = true;
  });
}

void RunningOwner::interrupt_and_wait() {
  interrupt_.announce();
  if (serving_.joinable()) serving_.join();
}

bool RunningOwner::ended_within(std::chrono::milliseconds limit) {
  bool ended = owner_test::eventually([&] { return ended_.load(); }, limit);
  if (ended && serving_.joinable()) serving_.join();
  return ended;
}

std::uint16_t RunningOwner::port() const {
  const std::string& endpoint = record_.endpoint;
  // Takes the digits after the last colon, so an endpoint ending in ":4321" gives 4321.
  return static_cast<std::uint16_t>(std::stoi(endpoint.substr(endpoint.rfind(':') + 1)));
}

}  // namespace life_test
