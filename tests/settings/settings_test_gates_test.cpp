// The pause gates around `set_settings`: inert unless armed for the value a
// request carries, and then parked until opened.
#include "settings/settings_test_gates.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "support/spawned_child.hpp"

namespace {

using namespace std::chrono_literals;
using launcher_core::protocol::SetSettingsRequest;
using namespace launcher_core::settings;

// The first calls return at once because neither gate is armed: an empty request and a
// poll_minutes value both pass through.
TEST(SettingsTestGates, PassAtOnceUnlessArmedForTheRequestsValue) {
  settings_test_gate_before_update({});
  settings_test_gate_after_update({.poll_minutes = 5});

  // Arming the before gate with 500 parks only a request whose download_bandwidth_limit_kbps is
  // 500, so the 400 request below passes.
  settings_gate_before_update().arm(500);
  settings_test_gate_before_update({.download_bandwidth_limit_kbps = 400});
  // The other gate keys on its own field.
  settings_test_gate_after_update({.download_bandwidth_limit_kbps = 500});

  // The parked call blocks its thread, so it runs asynchronously while this thread watches the
  // gate.
  auto parked =
      std::async(std::launch::async, [] { settings_test_gate_before_update({.download_bandwidth_limit_kbps = 500}); });
  // The 20 ms timeout check below only means something once the gate counts one parked caller.
  ASSERT_TRUE(tamctl_test::eventually([] { return settings_gate_before_update().waiting() == 1; }));
  EXPECT_EQ(parked.wait_for(20ms), std::future_status::timeout);
  settings_gate_before_update().open();
  parked.get();
  EXPECT_EQ(settings_gate_before_update().waiting(), 0u);
  // After opening, a matching request no longer parks.
  settings_test_gate_before_update({.download_bandwidth_limit_kbps = 500});
}

// Armed with 7, the after gate parks a request whose poll_minutes is 7.
TEST(SettingsTestGates, AfterGateKeysOnPollMinutes) {
  settings_gate_after_update().arm(7);
  auto parked = std::async(std::launch::async, [] { settings_test_gate_after_update({.poll_minutes = 7}); });
  ASSERT_TRUE(tamctl_test::eventually([] { return settings_gate_after_update().waiting() == 1; }));
  settings_gate_after_update().open();
  parked.get();
}

}  // namespace
