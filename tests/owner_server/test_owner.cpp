#include "owner_server/test_owner.hpp"

#include <asio/post.hpp>
#include <stdexcept>
#include <utility>

#include "owner_life/accept_loop.hpp"
#include "platform/testing/held_lock.hpp"
#include "support/real_api_services.hpp"

namespace owner_test {

TestOwner::TestOwner(TestOwnerOptions options) {
  // Two workers, as on a two-core machine: a handler that blocked one
  // would show at once.
  lc::async::RuntimeOptions runtime_options;
  runtime_options.worker_threads = 2;
  runtime_options.blocking.max_threads = 16;
  auto runtime = lc::async::Runtime::create(std::move(runtime_options));
  if (!runtime) throw std::runtime_error(runtime.error());
  runtime_ = std::move(*runtime);

  state_ = std::make_shared<lc::owner_state::SharedOwnerState>(lc::owner_state::OwnerState(std::string(kEpoch)));
  lock_file_ = std::make_shared<platform::HeldLock>();

  lc::api::ContextConfig config{tamctl_test::real_api_services()};
  config.root = options.data_root;
  config.installs_dir = options.data_root + "/installs";
  config.dev = options.dev;
  config.owner_state = state_;
  config.supervisors = std::move(options.supervisors);
  auto context = lc::api::CommandContext::create(std::move(config));
  context->set_readiness_only(options.readiness_only);

  auto inputs = std::make_shared<server::ConnectionInputs>();
  inputs->ipc_info = lc::discovery::IpcInfo{"tcp://127.0.0.1:0",
                                            std::string(kToken),
                                            4242,
                                            1700000000,
                                            std::string(kFlavor),
                                            "0.1.28",
                                            std::string(kEpoch),
                                            1};
  inputs->admission = server::AdmissionTable::create(
      lc::api::track_install_operation_hook(context->shared_operations()), options.completed_kept);
  inputs->context = std::move(context);
  inputs->handlers = std::make_shared<const lc::api::CommandHandlers>(std::move(options.handlers));
  inputs->authority = std::make_shared<launcher_core::owner_state::AuthorityState>(lock_file_);
  inputs->blocking_pool = &runtime_->blocking_pool();
  inputs->data_root = options.data_root;
  inputs->bound_child = std::move(options.bound_child);
  inputs->limits = options.limits;
  inputs_ = inputs;

  // The owner's own accept loop, with a budget no test reaches.
  auto acceptor = lc::owner_life::open_loopback_acceptor(runtime_->executor());
  if (!acceptor) throw std::runtime_error(acceptor.error().display());
  port_ = acceptor->local_endpoint().port();
  auto executor = runtime_->executor();
  accepting_.emplace(lc::async::spawn(
      executor, lc::owner_life::accept_loop(std::move(*acceptor), inputs_,
                                            std::make_shared<lc::owner_life::ConnectionBudget>(1024), connections_,
                                            lc::owner_life::OwnerRuntime{executor, &runtime_->blocking_pool(), {}})));
}

TestOwner::~TestOwner() {
  // The runtime stops only once every task has seen its abort: a
  // connection parked on its subscription's events or on the shutdown
  // signal is reachable only through that wait, so a runtime stopped under
  // it would leave the connection (and the owner state it holds) behind.
  accepting_->abort();
  (void)eventually([&] { return accepting_->is_finished(); });
  abort_connections();
  (void)eventually([&] { return open_connections() == 0; });
  runtime_->shutdown();
}

void TestOwner::abort_connections() {
  std::lock_guard lock(connections_->mutex);
  for (auto& task : connections_->tasks) task.abort();
}

void TestOwner::abort_connection(std::size_t index) {
  std::lock_guard lock(connections_->mutex);
  connections_->tasks.at(index).abort();
}

std::size_t TestOwner::open_connections() {
  std::lock_guard lock(connections_->mutex);
  std::size_t open = 0;
  for (auto& task : connections_->tasks) open += task.is_finished() ? 0 : 1;
  return open;
}

}  // namespace owner_test
