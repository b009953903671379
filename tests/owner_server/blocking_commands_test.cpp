// Commands whose handlers wait on files, locks and processes for seconds
// run on the blocking pool, never on the connections' event loop. The
// test owner serves its connections on two worker threads, as a two-core
// machine would: two such commands held at once must still leave accept,
// handshakes and other requests served.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "api/handler_table.hpp"
#include "command_table/command_table.hpp"
#include "owner_server/counting_handlers.hpp"
#include "owner_server/raw_client.hpp"
#include "owner_server/replies.hpp"
#include "owner_server/test_owner.hpp"

namespace {

using namespace owner_test;
namespace api = launcher_core::api;

CoreError released(std::string_view command) { return CoreError::Io{std::string(command) + " held, then released"}; }

// Replaces the handler of `C` with one that waits at `gate`, then answers
// `released(C::name)`.
template <class C>
void hold_at(api::CommandHandlers& handlers, const std::shared_ptr<HandlerGate>& gate) {
  handlers.replace<C>([gate](api::CommandContext&, typename C::Request) -> api::HandlerResult<typename C::Response> {
    gate->pass();
    return std::unexpected(released(C::name));
  });
}

// Opens the gate when a case ends, even a failed one, so that the owner's
// blocking pool can be joined.
struct OpenOnExit {
  HandlerGate& gate;
  ~OpenOnExit() { gate.open(); }
};

TEST(BlockingCommands, TwoHeldAtOnceStallNoOtherConnection) {
  const struct {
    const char* label;
    std::string command;
    std::string params;
    void (*hold)(api::CommandHandlers&, const std::shared_ptr<HandlerGate>&);
  } cases[] = {
      {"launch", "launch", R"({"game":"g","channel":"c","profile":"p"})", &hold_at<api::Launch>},
      {"set_settings", "set_settings", R"({"poll_minutes":5})", &hold_at<api::SetSettings>},
      {"migrate_existing", "migrate_existing", R"({"dry_run":true})", &hold_at<api::MigrateExisting>},
      {"stop_instance", "stop_instance", R"({"instance_id":"inst-1"})", &hold_at<api::StopInstance>},
  };
  for (const auto& c : cases) {
    auto gate = std::make_shared<HandlerGate>(false);
    TestOwnerOptions options;
    c.hold(options.handlers, gate);
    TestOwner owner(std::move(options));
    const OpenOnExit opener{*gate};

    RawClient first(owner.port()), second(owner.port());
    first.handshake();
    second.handshake();
    first.send_line(request_line(c.command, c.params));
    second.send_line(request_line(c.command, c.params));
    gate->wait_entered(2);

    // Both handlers are waiting: a new stranger is still accepted,
    // answered its hello, and served.
    RawClient third(owner.port());
    third.handshake();
    EXPECT_TRUE(third.request("list_games").starts_with(R"({"success":true,"data":{"games":[)")) << c.label;

    gate->open();
    EXPECT_EQ(first.read_line(), failure_line(no_op, released(c.command))) << c.label;
    EXPECT_EQ(second.read_line(), failure_line(no_op, released(c.command))) << c.label;
    EXPECT_EQ(gate->calls(), 2) << c.label;
  }
}

}  // namespace
