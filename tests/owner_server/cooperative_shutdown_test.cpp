// The cooperative shutdown a self-update sends as the first line: accepted
// only for this very process and the nonce the journal binds to it.
#include "owner_server/cooperative_shutdown.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>

#include "json/json.hpp"
#include "owner_server/raw_client.hpp"
#include "owner_server/replies.hpp"
#include "owner_server/test_owner.hpp"
#include "platform/process_identity.hpp"
#include "protocol/frames.hpp"

namespace {

using namespace owner_test;
namespace server = launcher_core::owner_server;
namespace protocol = launcher_core::protocol;
using launcher_core::owner_state::ShutdownBinding;

// The nonce the journal double binds to this process in every test. It is 32 characters long, so
// the refusal cases can change its last character or cut it to 31 and leave the rest as it is.
constexpr std::string_view kBoundNonce = "f00dfeedf00dfeedf00dfeedf00dfeed";

// This process as the journal would bind it.
ShutdownBinding this_process() {
  const auto& probe = platform::system_process_probe();
  const auto pid = platform::ProcessProbe::self_pid();
  const auto identity = probe.capture(pid);
  EXPECT_TRUE(identity);
  // The captured start time is cast to the unsigned 64-bit width of the binding's start field. The
  // binding is built from the live process so that the probe, asked again by the owner, finds the
  // same pid, start and boot.
  return ShutdownBinding{pid, static_cast<std::uint64_t>(identity->process_start_time_nanos), identity->boot_identity,
                         std::string(kBoundNonce)};
}

// The line comes from the protocol's own serializer, so each test sends the exact wire text a real
// request would carry. Only the field values differ from test to test.
std::string shutdown_line(std::string_view protocol_word, std::uint32_t pid, std::string boot, std::string nonce) {
  std::string line;
  protocol::serialize_cooperative_shutdown_request_json(
      {std::string(protocol_word), pid, std::move(boot), std::move(nonce)}, line);
  return line;
}

// The owner looks up the journal binding for its data root and matches the request against it.
// Only then does it answer accepted with the pid, close the line, give up its authority and
// announce its shutdown.
TEST(CooperativeShutdown, ARequestNamingThisProcessWithTheBoundNonceIsAccepted) {
  const ShutdownBinding me = this_process();
  TestOwnerOptions options;
  // The lambda is moved into the owner's options, so it reports the root it was asked about
  // through this shared string that the test still holds.
  auto asked_root = std::make_shared<std::string>();
  options.data_root = "/data/root";
  options.bound_child = [me, asked_root](const std::string& root) {
    *asked_root = root;
    return std::optional<ShutdownBinding>(me);
  };
  TestOwner owner(std::move(options));
  RawClient client(owner.port());
  client.send_line(shutdown_line("cooperative_shutdown_v1", me.pid, me.boot_identity, me.nonce));
  EXPECT_EQ(client.read_line(),
            R"({"protocol":"cooperative_shutdown_v1","status":"accepted","pid":)" + std::to_string(me.pid) + "}");
  // After the accepted line the owner closes the connection, so the next read sees the closed
  // marker instead of a second reply.
  EXPECT_EQ(client.read_line(), kClosed);
  EXPECT_EQ(*asked_root, "/data/root");
  EXPECT_FALSE(owner.authority().held());
  // The shutdown announcement is not awaited by the reply, so it is polled with eventually, not
  // checked at once.
  EXPECT_TRUE(eventually([&] { return owner.shutdown().announced(); }));
}

TEST(CooperativeShutdown, AnyOtherRequestIsRefusedAndTheOwnerKeepsItsAuthority) {
  const ShutdownBinding me = this_process();
  std::string other_nonce(kBoundNonce);
  other_nonce.back() = '0';
  ShutdownBinding earlier_start = me;
  // The journal names the same pid and boot, but a start one nanosecond before this process's.
  // That is what a reused pid would look like.
  earlier_start.start_nanos -= 1;
  ShutdownBinding other_pid_bound = me;
  // The request names this pid while the journal binds the next one, which is the reverse of the
  // first case.
  other_pid_bound.pid += 1;
  // Each case pairs the request's pid, boot and nonce with what the journal lookup returns. In
  // each case exactly one of them disagrees with this process or with the binding, or the lookup
  // finds no binding.
  const struct {
    const char* label;
    std::uint32_t pid;
    std::string boot;
    std::string nonce;
    std::optional<ShutdownBinding> bound;
  } cases[] = {
      {"another pid", me.pid + 1, me.boot_identity, me.nonce, me},
      {"pid 0", 0, me.boot_identity, me.nonce, me},
      {"another boot", me.pid, "boot-00000000-0000-0000-0000-000000000000", me.nonce, me},
      {"no journal, or one binding no child", me.pid, me.boot_identity, me.nonce, std::nullopt},
      {"another nonce, same length", me.pid, me.boot_identity, other_nonce, me},
      {"the nonce cut short", me.pid, me.boot_identity, me.nonce.substr(0, 31), me},
      {"an empty nonce", me.pid, me.boot_identity, "", me},
      {"a journal binding another start", me.pid, me.boot_identity, me.nonce, earlier_start},
      {"a journal binding another pid", me.pid, me.boot_identity, me.nonce, other_pid_bound},
  };
  for (const auto& c : cases) {
    TestOwnerOptions options;
    // The lookup ignores the root and returns the case's binding by value, so every owner in the
    // loop sees only its own case.
    options.bound_child = [bound = c.bound](const std::string&) { return bound; };
    TestOwner owner(std::move(options));
    RawClient client(owner.port());
    client.send_line(shutdown_line("cooperative_shutdown_v1", c.pid, c.boot, c.nonce));
    // Every refusal gives the same InvalidArgument line with no operation id, so a sender cannot
    // tell which field failed the check.
    EXPECT_EQ(client.read_line(),
              failure_line(no_op, CoreError::InvalidArgument{"handshake", "cooperative shutdown request refused"}))
        << c.label;
    EXPECT_EQ(client.read_line(), kClosed) << c.label;
    // A refused request leaves the owner holding its authority and announcing nothing, while the
    // connection is still closed.
    EXPECT_TRUE(owner.authority().held()) << c.label;
    EXPECT_FALSE(owner.shutdown().announced()) << c.label;
  }
}

// Here the check is called directly, without an owner or a connection. An empty lookup refuses
// even a request matching this process, and a working lookup accepts it.
TEST(CooperativeShutdown, WithoutAJournalLookupEveryRequestIsRefused) {
  const ShutdownBinding me = this_process();
  const protocol::CooperativeShutdownRequest request{"cooperative_shutdown_v1", me.pid, me.boot_identity, me.nonce};
  EXPECT_FALSE(server::check_cooperative_shutdown("/root", request, platform::system_process_probe(), {}));
  EXPECT_TRUE(
      server::check_cooperative_shutdown("/root", request, platform::system_process_probe(),
                                         [me](const std::string&) { return std::optional<ShutdownBinding>(me); }));
  protocol::CooperativeShutdownRequest other_word = request;
  // Only the protocol word differs from the accepted request, and that alone is enough for
  // refusal.
  other_word.protocol = "cooperative_shutdown_v2";
  EXPECT_FALSE(
      server::check_cooperative_shutdown("/root", other_word, platform::system_process_probe(),
                                         [me](const std::string&) { return std::optional<ShutdownBinding>(me); }));
}

}  // namespace
