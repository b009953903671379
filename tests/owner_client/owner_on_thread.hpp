#pragma once
// A scripted owner that speaks the real handshake (owner_client/fake_owner)
// on a thread of its own, so that a blocking client on the test's thread
// can talk to it. Its discovery record, published in the data root, names
// pid 4242.
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <functional>
#include <string>
#include <thread>

#include "owner_client/fake_owner.hpp"

namespace tamctl_test {

// How the scripted owner answers a request, knowing its own epoch.
using OwnerScript =
    std::function<FakeOwner::Answer(const launcher_core::protocol::IpcRequest&, const std::string& epoch)>;

// The scripted owner (pid 4242 in its record) on a thread of its own.
class OwnerOnThread {
 public:
  OwnerOnThread(const std::string& root, OwnerScript script = {}, FakeOwner::Proof proof = FakeOwner::Proof::correct)
      : owner_(io_, root) {
    if (script) {
      owner_.script = [this, script = std::move(script)](const launcher_core::protocol::IpcRequest& request) {
        return script(request, owner_.record().epoch);
      };
    }
    owner_.proof = proof;
    owner_.start();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~OwnerOnThread() { finish(); }
  OwnerOnThread(const OwnerOnThread&) = delete;
  OwnerOnThread& operator=(const OwnerOnThread&) = delete;

  // Stops the owner and its thread; what it counted can be read after.
  void finish() {
    if (!thread_.joinable()) return;
    asio::post(io_, [this] { owner_.stop(); });
    work_.reset();
    thread_.join();
  }
  FakeOwner& owner() { return owner_; }
  const launcher_core::discovery::IpcInfo& record() { return owner_.record(); }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  FakeOwner owner_;
  std::thread thread_;
};

}  // namespace tamctl_test
