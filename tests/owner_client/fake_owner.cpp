#include "owner_client/fake_owner.hpp"

#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <stdexcept>
#include <utility>

#include "discovery/discovery_record.hpp"
#include "ipc/handshake_proof.hpp"
#include "ipc/line_reader.hpp"
#include "json/json.hpp"
#include "platform/random.hpp"
#include "protocol/core_error_json.hpp"
#include "protocol/core_event.hpp"
#include "protocol/frames.hpp"
#include "protocol/snapshot_contract.hpp"

namespace tamctl_test {

namespace lc = launcher_core;
using asio::ip::tcp;

namespace {

// as_tuple makes awaited operations hand back their error code in a tuple instead of throwing, so
// a closed socket or acceptor ends a loop quietly.
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

std::string random_token() {
  // A token made of two simple-form v4 UUIDs joined together, drawn fresh on each call.
  return platform::uuid_simple(platform::uuid_v4()) + platform::uuid_simple(platform::uuid_v4());
}

// The text is taken by value so its buffer lives for the whole async write; any write error yields
// false and the callers stop serving.
asio::awaitable<bool> write_text(tcp::socket& socket, std::string text) {
  auto [ec, n] = co_await asio::async_write(socket, asio::buffer(text), kTuple);
  (void)n;
  co_return !ec;
}

// wrong_token swaps in a fresh random token, so the proof cannot match the published one, and
// not_hs1 changes only the case of the word; the proof is still computed over the hello's nonce
// and the record's epoch, flavor and protocol version.
std::string proof_text(FakeOwner::Proof mode, const lc::discovery::IpcInfo& record, const std::string& nonce) {
  std::string token = record.auth_token;
  std::string word = "hs1";
  if (mode == FakeOwner::Proof::wrong_token) token = random_token();
  if (mode == FakeOwner::Proof::not_hs1) word = "HS1";
  std::string line;
  lc::protocol::serialize_handshake_proof_json(
      {word, lc::ipc::handshake_proof(token, nonce, record.epoch, record.flavor, record.protocol_version)}, line);
  return line + "\n";
}

}  // namespace

// The default script is standard_answer; tests replace the public script member to change the
// answers.
FakeOwner::FakeOwner(asio::io_context& io, std::string data_root, std::string flavor)
    : io_(io), data_root_(std::move(data_root)), flavor_(std::move(flavor)) {
  script = [this](const lc::protocol::IpcRequest& request) { return standard_answer(request); };
}

FakeOwner::~FakeOwner() { stop(); }

// Port 0 lets the system pick a free loopback port, which port() then reads back to build the
// endpoint.
void FakeOwner::start() {
  stop();
  acceptor_ = std::make_shared<tcp::acceptor>(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  record_.endpoint = "tcp://127.0.0.1:" + std::to_string(port());
  record_.auth_token = random_token();
  record_.pid = 4242;
  record_.started_at = 1'700'000'000;
  record_.flavor = flavor_;
  record_.version = version;
  record_.epoch = platform::uuid_hyphenated(platform::uuid_v4());
  record_.protocol_version = 1;
  // The cursor goes back to 0, so snapshot and ack lines for the new epoch start from the
  // beginning.
  cursor = 0;
  // A publish failure throws, so the test stops at once instead of running against a root with no
  // discovery file.
  if (auto published = lc::discovery::publish_discovery(platform::posix_file_system(), data_root_, record_);
      !published) {
    throw std::runtime_error("publish discovery: " + published.error().display());
  }
  // The coroutine holds its own shared_ptr to the acceptor, so the reset in stop does not destroy
  // it under a pending accept; close makes that accept fail, and the loop returns.
  asio::co_spawn(io_, accept_loop(acceptor_), asio::detached);
}

void FakeOwner::stop() {
  if (acceptor_) {
    asio::error_code ignored;
    acceptor_->close(ignored);
    acceptor_.reset();
  }
  // Connections are held weakly, so sockets whose serve has already finished are skipped; shutdown
  // and close wake any pending read in serve.
  for (auto& weak : connections_) {
    if (auto socket = weak.lock()) {
      asio::error_code ignored;
      socket->shutdown(tcp::socket::shutdown_both, ignored);
      socket->close(ignored);
    }
  }
  connections_.clear();
}

// Valid only after start, since acceptor_ is null until then and again after stop.
std::uint16_t FakeOwner::port() const { return acceptor_->local_endpoint().port(); }

std::vector<std::string> FakeOwner::commands() const {
  std::vector<std::string> names;
  for (const auto& request : requests) names.push_back(request.command);
  return names;
}

// list_games gets an empty games array, the activation status gets "active", and snapshot and
// subscribe report the current epoch and cursor, with subscribe keeping the connection open; any
// other command gets a NotFound failure naming it.
FakeOwner::Answer FakeOwner::standard_answer(const lc::protocol::IpcRequest& request) const {
  if (request.command == "list_games") {
    lc::json::Object games;
    games.insert_or_assign("games", lc::json::Value(lc::json::Array{}));
    return {{success_line(lc::json::Value(std::move(games)))}};
  }
  if (request.command == "self_update_activation_status") return {{success_line(lc::json::Value("active"))}};
  if (request.command == "snapshot") return {{snapshot_line(record_.epoch, cursor)}};
  if (request.command == "subscribe") return {{ack_line(record_.epoch, cursor, false)}, Answer::Then::stay_open};
  return {{failure_line(lc::protocol::CoreError::NotFound{"command", request.command})}};
}

asio::awaitable<void> FakeOwner::accept_loop(std::shared_ptr<tcp::acceptor> acceptor) {
  for (;;) {
    auto socket = std::make_shared<tcp::socket>(io_);
    // accepted is counted only on success; the error caused by stop closing the acceptor ends the
    // loop.
    auto [ec] = co_await acceptor->async_accept(*socket, kTuple);
    if (ec) co_return;
    ++accepted;
    connections_.push_back(socket);
    asio::co_spawn(io_, serve(socket), asio::detached);
  }
}

asio::awaitable<void> FakeOwner::serve(std::shared_ptr<tcp::socket> socket) {
  lc::ipc::LineReader<tcp::socket> reader(*socket);
  // A failed read or an empty frame ends serving; the subscribe branch below counts the same empty
  // frame as the client's close.
  auto hello_line = co_await reader.read_bounded_frame(lc::ipc::kOwnerFrameLimit);
  if (!hello_line || !*hello_line) co_return;
  auto hello = lc::protocol::deserialize_handshake_hello(**hello_line);
  if (!hello) co_return;
  // close hangs up right after the hello, and silent reads on without ever answering. endless
  // writes 64 chunks of 64 KiB with no line feed. The remaining modes send one proof line and go
  // on to serve requests.
  switch (proof) {
    case Proof::close:
      co_return;
    case Proof::silent: {
      // Hold the connection until the client gives up.
      auto rest = co_await reader.read_bounded_frame(lc::ipc::kOwnerFrameLimit);
      (void)rest;
      co_return;
    }
    case Proof::endless: {
      const std::string chunk(64 * 1024, 'p');
      for (int i = 0; i < 64; ++i) {
        if (!co_await write_text(*socket, chunk)) co_return;
      }
      co_return;
    }
    case Proof::correct:
    case Proof::wrong_token:
    case Proof::not_hs1:
      std::string proof_line = proof_text(proof, record_, hello->nonce);
      if (!co_await write_text(*socket, std::move(proof_line))) co_return;
      break;
  }
  for (;;) {
    auto line = co_await reader.read_bounded_frame(lc::ipc::kOwnerFrameLimit);
    if (!line || !*line) co_return;
    auto request = lc::protocol::deserialize_ipc_request(**line);
    if (!request) co_return;
    // The request is recorded before it is answered, so tests see it even when the write that
    // follows fails.
    requests.push_back(*request);
    Answer answer = script(*request);
    std::string text;
    // Each scripted line gets its own line feed; an answer with no lines writes nothing, which
    // tests use to model an owner that says nothing.
    for (const auto& l : answer.lines) text += l + "\n";
    if (!text.empty() && !co_await write_text(*socket, std::move(text))) co_return;
    if (answer.then == Answer::Then::close) co_return;
    // Only a clean end of stream counts as the client closing; a read error or a stray frame does
    // not.
    if (request->command == "subscribe") {
      // A subscriber never writes again; the end of its stream is its leaving.
      auto after = co_await reader.read_bounded_frame(lc::ipc::kOwnerFrameLimit);
      if (after && !*after) ++closed_by_client;
      co_return;
    }
  }
}

// A success envelope without an operation id.
std::string success_line(const lc::json::Value& data) {
  std::string line;
  lc::protocol::serialize_response_envelope_json(lc::protocol::success_response(std::nullopt, data), line);
  return line;
}

std::string success_line_without_data() { return R"({"success":true})"; }

std::string failure_line(const lc::protocol::CoreError& error) {
  std::string line;
  lc::protocol::serialize_empty_response_envelope_json(lc::protocol::failure_response(std::nullopt, error), line);
  return line;
}

std::string event_line(const std::string& epoch, std::uint64_t sequence) {
  std::string line;
  lc::protocol::serialize_sequenced_event_json(
      {epoch, sequence, lc::protocol::CoreEvent(lc::protocol::CoreEvent::NewsUpdated{"game", sequence})}, line);
  return line;
}

// With gap set, the ack reports a gap from 1 up to the cursor; for example, a cursor of 5 gives
// gap_from 1 and gap_to 5.
std::string ack_line(const std::string& epoch, std::uint64_t cursor, bool gap) {
  lc::json::Object ack;
  ack.insert_or_assign("subscribed", lc::json::Value(true));
  ack.insert_or_assign("epoch", lc::json::Value(epoch));
  ack.insert_or_assign("cursor", lc::json::Value(cursor));
  if (gap) {
    ack.insert_or_assign("gap_from", lc::json::Value(std::uint64_t{1}));
    ack.insert_or_assign("gap_to", lc::json::Value(cursor));
  }
  return success_line(lc::json::Value(std::move(ack)));
}

std::string snapshot_line(const std::string& epoch, std::uint64_t cursor) {
  lc::protocol::SnapshotResponse snapshot;
  snapshot.epoch = epoch;
  snapshot.cursor = cursor;
  return success_line(lc::json::to_value(snapshot));
}

// restart is needed because an earlier run leaves the io_context stopped; poll then runs ready
// handlers until a pass runs none, without ever blocking.
void settle(asio::io_context& io) {
  io.restart();
  while (io.poll() > 0) {
  }
}

}  // namespace tamctl_test
