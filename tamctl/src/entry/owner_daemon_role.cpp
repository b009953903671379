#include <fmt/format.h>

#include <asio/signal_set.hpp>
#include <memory>
#include <utility>

#include "entry/roles.hpp"
#include "output/console.hpp"
#include "output/failure_output.hpp"
#include "owner_life/generation_admission.hpp"
#include "owner_life/live_owner.hpp"
#include "platform/interrupt_signals.hpp"
#include "protocol/core_error.hpp"

namespace tamctl::entry {

namespace life = launcher_core::owner::life;
using launcher_core::protocol::CoreError;
using process::ExitCode;
using process::ProcessEnd;

namespace {

// How the daemon road ends before serving: a relaunch or a supervised
// target is an outcome with its own line and exit code 0; every other
// error is printed as JSON with exit code 1.
ProcessEnd end_before_serving(const CoreError& error) {
  if (const auto* relaunch = error.get_if<CoreError::OwnerRelaunch>()) {
    output::write_stderr(
        fmt::format("owner relaunched as selected generation '{}' ({})\n", relaunch->entry, relaunch->version));
    return ProcessEnd::exit_now(ExitCode::success);
  }
  if (const auto* supervised = error.get_if<CoreError::OwnerSupervised>()) {
    output::write_stderr(
        fmt::format("supervised target already serves '{}' ({})\n", supervised->entry, supervised->version));
    return ProcessEnd::exit_now(ExitCode::success);
  }
  output::print_core_error(error);
  return ProcessEnd::exit_now(ExitCode::failure);
}

// Listens for SIGINT and SIGTERM from before anything is published, so a
// signal sent once the discovery file exists always starts the graceful
// shutdown. A set that cannot be installed counts as an interrupt.
class InterruptListener {
 public:
  explicit InterruptListener(const asio::any_io_executor& executor) : signals_(executor) {
    std::error_code ec;
    for (int number : platform::interrupt_signal_numbers()) {
      if (signals_.add(number, ec); ec) {
        interrupt_->announce();
        return;
      }
    }
    signals_.async_wait([interrupt = interrupt_](std::error_code, int) { interrupt->announce(); });
  }
  ~InterruptListener() {
    std::error_code ignored;
    signals_.cancel(ignored);
  }
  InterruptListener(const InterruptListener&) = delete;
  InterruptListener& operator=(const InterruptListener&) = delete;

  [[nodiscard]] launcher_core::async::ShutdownSignal& interrupt() { return *interrupt_; }

 private:
  std::shared_ptr<launcher_core::async::ShutdownSignal> interrupt_ =
      std::make_shared<launcher_core::async::ShutdownSignal>();
  asio::signal_set signals_;
};

}  // namespace

asio::awaitable<ProcessEnd> owner_daemon_role(launcher_core::async::Runtime& runtime,
                                              const process::SettledValues& settled) {
  InterruptListener listener(runtime.executor());
  const auto services = life::system_life_services([](std::string_view text) { output::write_stderr(text); });
  const std::string root = settled.data_root.string();
  const bool dev = settled.dev_mode == process::DevMode::on;

  auto lock = life::pre_election(services, root);
  if (!lock) co_return end_before_serving(lock.error());
  auto admission = life::owner_admission(services, root, *lock);
  if (!admission) co_return end_before_serving(admission.error());

  if (admission->kind != life::GenerationAdmission::Kind::serve) {
    // Released before the other generation starts, so that it can take it.
    { auto released = std::move(*lock); }
    if (admission->kind == life::GenerationAdmission::Kind::supervised) {
      co_return end_before_serving(CoreError(CoreError::OwnerSupervised{admission->entry, admission->version}));
    }
    auto started =
        life::relaunch_selected_generation(services, *admission, root, dev ? life::DevFlag::on : life::DevFlag::off);
    if (!started) co_return end_before_serving(started.error());
    co_return end_before_serving(CoreError(CoreError::OwnerRelaunch{admission->entry, admission->version}));
  }

  life::StartConfig config;
  config.root = root;
  config.flavor = settled.flavor;
  config.dev = dev ? launcher_core::api::DevMode::dev : launcher_core::api::DevMode::production;
  config.poll = life::update_check_poll();
  auto starting = life::owner_server_start(
      std::move(*lock), std::move(config), services,
      {runtime.executor(), &runtime.blocking_pool(), [&runtime](std::size_t count) { runtime.ensure_workers(count); }});
  auto server = co_await std::move(starting);
  if (!server) co_return end_before_serving(server.error());

  life::start_background_schedule(**server);
  auto serving = life::serve_until_shutdown(std::move(*server), listener.interrupt(), services);
  co_await std::move(serving);
  co_return ProcessEnd::finished();
}

}  // namespace tamctl::entry
