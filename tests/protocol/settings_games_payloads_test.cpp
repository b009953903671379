// Every payload of the settings, games, instances and snapshot commands
// reads through the generic response-envelope reader, as the client reads
// the owner's answer: the payload comes back equal and writes the same text.
#include <gtest/gtest.h>

#include <string>

#include "json/json.hpp"
#include "protocol/envelopes.hpp"
#include "protocol/games_contract.hpp"
#include "protocol/settings_contract.hpp"
#include "protocol/snapshot_contract.hpp"

namespace {

namespace j = launcher_core::json;
namespace protocol = launcher_core::protocol;

template <class T>
void expect_read_through_envelope(const T& payload) {
  std::string line;
  protocol::serialize_response_envelope_json(protocol::success_response("op-1", j::to_value(payload)), line);
  SCOPED_TRACE(line);
  auto envelope = protocol::read_response<T>(line);
  ASSERT_TRUE(envelope.has_value()) << envelope.error().display();
  EXPECT_TRUE(envelope->success);
  EXPECT_EQ(envelope->operation_id, "op-1");
  ASSERT_TRUE(envelope->data.has_value());
  EXPECT_TRUE(*envelope->data == payload);
  EXPECT_EQ(j::to_text(*envelope->data), j::to_text(payload));
}

TEST(ResponsePayloads, SettingsGamesInstancesAndSnapshotReadThroughTheEnvelope) {
  protocol::ListGamesResponse games;
  games.games.push_back({"tamsel", "Tamsel", {"live", "beta"}});
  expect_read_through_envelope(games);
  expect_read_through_envelope(protocol::LaunchResponse{});
  expect_read_through_envelope(protocol::StopInstanceResponse{});
  expect_read_through_envelope(protocol::FocusInstanceResponse{});
  expect_read_through_envelope(protocol::ListInstancesResponse{});
  expect_read_through_envelope(protocol::GetSettingsResponse{});
  protocol::SetSettingsResponse set;
  set.updated_keys = {"poll_minutes", "tray_on_close"};
  expect_read_through_envelope(set);
  expect_read_through_envelope(protocol::SnapshotResponse{});
}

}  // namespace
