#pragma once
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <chrono>
#include <expected>
#include <optional>
#include <ostream>
#include <string>

#include "owner_client/client_limits.hpp"
#include "owner_client/fake_owner.hpp"
#include "owner_client/readiness.hpp"
#include "platform/file_system.hpp"
#include "protocol/core_error.hpp"
#include "support/temp_dir.hpp"

// Failures show as the error's debug form rather than as bytes.
namespace launcher_core::protocol {
inline void PrintTo(const CoreError& error, std::ostream* os) { *os << error.debug(); }
template <class T>
void PrintTo(const std::expected<T, CoreError>& result, std::ostream* os) {
  if (result) {
    *os << "a value";
  } else {
    *os << result.error().debug();
  }
}
}  // namespace launcher_core::protocol

namespace tamctl_test {

// A data root, an io_context, and a scripted owner on it (not started).
class ClientFixture : public ::testing::Test {
 protected:
  ClientFixture() : owner(io, root.path()) {}
  ~ClientFixture() override {
    owner.stop();
    settle(io);
  }

  launcher_core::owner_client::OwnerSearch search(std::string flavor = "public") {
    return {platform::posix_file_system(), root.path(), std::move(flavor)};
  }

  // A bound on waiting for an owner that answers: reached only when the
  // test fails, so long enough that no busy machine runs into it, since each
  // wait ends as soon as the answer is there.
  static constexpr std::chrono::seconds kAnswerBound{30};

  // The limits of a client that talks to an owner that answers: every one
  // is kAnswerBound.
  static launcher_core::owner_client::ClientTimeouts timeouts() {
    launcher_core::owner_client::ClientTimeouts t;
    t.connect = kAnswerBound;
    t.hello_write = kAnswerBound;
    t.proof_read = kAnswerBound;
    t.request_write = kAnswerBound;
    t.subscribe_ack = kAnswerBound;
    t.readiness_exchange = kAnswerBound;
    t.readiness_poll = std::chrono::milliseconds{5};
    return t;
  }

  // Every limit short, for a case that runs into one (a silent owner): it
  // ends in milliseconds.
  static launcher_core::owner_client::ClientTimeouts short_timeouts() {
    using std::chrono::milliseconds;
    launcher_core::owner_client::ClientTimeouts t;
    t.connect = milliseconds{200};
    t.hello_write = milliseconds{200};
    t.proof_read = milliseconds{200};
    t.request_write = milliseconds{200};
    t.subscribe_ack = milliseconds{200};
    t.readiness_exchange = milliseconds{200};
    t.readiness_poll = milliseconds{5};
    return t;
  }

  TempDir root;
  asio::io_context io;
  FakeOwner owner;
};

inline launcher_core::protocol::CoreError ipc(std::string message) {
  return launcher_core::protocol::CoreError::IpcError{std::move(message)};
}

}  // namespace tamctl_test
