// The owner's ends of a hand-off: the health ping handed to the control
// the owner lent its own hand-off, and refused when nobody here waits for
// it; the activation status from the data root; the owner's own objects
// the control acts on.
#include <gtest/gtest.h>

#include "api/handler_fixture.hpp"
#include "api/handlers.hpp"
#include "api/owner_handles.hpp"
#include "api/owner_handoff_control.hpp"
#include "selfupdate_records/self_update_records.hpp"
#include "support/real_api_services.hpp"
#include "support/record_fixtures.hpp"

namespace {

namespace su = launcher_core::selfupdate_handoff;
namespace sr = launcher_core::selfupdate_records;
using launcher_core::protocol::CoreError;
using launcher_core::protocol::HealthPing;
using records_test::kNonce;
using std::chrono::seconds;

// Each test starts from a fresh data root whose self-update journal is in the "probing" state, and
// from a context built on that root; root_ is declared before context_ and manual_ before clock_,
// so each is already constructed when the member after it is initialized from it.
class HandoffCommands : public ::testing::Test {
 protected:
  // The full fixture journal is set to "probing" with no failure reason, so it reads as a hand-off
  // that is waiting for the ping() child's health report.
  void SetUp() override {
    sr::SelfUpdateJournal probing = records_test::full_self_update_journal();
    probing.state = "probing";
    probing.failure_reason.reset();
    root_.file("self-update-journal.json", sr::self_update_journal_write_json(probing));
  }
  // The ping of the probe child the journal binds.
  [[nodiscard]] static HealthPing ping() { return {"op-7", kNonce, records_test::kDigestA, "0.1.28", 4242}; }

  handler_test::DataRoot root_;
  std::shared_ptr<api::CommandContext> context_ = root_.context();
  platform::ManualClock manual_;
  su::StartedHandoffClock clock_{manual_};
};

// While a control for "op-7" exists, the handler passes a matching ping to it. A zero-second wait
// still returns that ping, so it was delivered before the wait began.
TEST_F(HandoffCommands, AMatchingPingReachesTheWaitingHandoffAndIsAccepted) {
  auto control = api::owner_handoff_control(*context_, "op-7", clock_);
  EXPECT_EQ(api::handle_self_update_health_ping(*context_, ping()), api::PingVerdict::accepted);
  EXPECT_EQ(control->wait_health_ping(ping(), seconds{0}), ping());

  // Not the bound child's: refused, and nothing reaches the hand-off.
  HealthPing other_pid = ping();
  // The pid differs from the bound child's 4242 by one.
  other_pid.pid = 4243;
  HealthPing other_nonce = ping();
  // Only the nonce's last character changes, so everything else still matches.
  other_nonce.nonce.back() = 'e';
  for (const HealthPing& refused : {other_pid, other_nonce}) {
    EXPECT_EQ(api::handle_self_update_health_ping(*context_, refused), api::PingVerdict::rejected);
  }
  // The accepted ping was taken by the first wait, and a one-second wait now gets nothing, so
  // neither refused ping was queued.
  EXPECT_EQ(control->wait_health_ping(ping(), seconds{1}), std::nullopt);
}

TEST_F(HandoffCommands, AValidPingThatNoHandoffWaitsForIsRejected) {
  EXPECT_EQ(api::handle_self_update_health_ping(*context_, ping()), api::PingVerdict::rejected);
  {
    // A control for an operation that is not "op-8" in the journal does not make "op-7"'s ping
    // welcome.
    auto another = api::owner_handoff_control(*context_, "op-8", clock_);
    EXPECT_EQ(api::handle_self_update_health_ping(*context_, ping()), api::PingVerdict::rejected);
  }
  { auto gone = api::owner_handoff_control(*context_, "op-7", clock_); }
  EXPECT_EQ(api::handle_self_update_health_ping(*context_, ping()), api::PingVerdict::rejected);
  // Without a data root there is no journal to wait.
  EXPECT_EQ(
      api::handle_self_update_health_ping(*api::CommandContext::create({tamctl_test::real_api_services()}), ping()),
      api::PingVerdict::rejected);
}

// With a data root, the answer comes from the journal and names its "probing" state; without one,
// the answer is an Io error.
TEST_F(HandoffCommands, TheActivationStatusIsTheDataRootsAnswer) {
  EXPECT_EQ(api::handle_self_update_activation_status(*context_).error(),
            CoreError(CoreError::NotImplemented{"self_update_activation_status", "plan_18",
                                                "self-update has nothing to prove (state 'probing')"}));
  EXPECT_EQ(api::handle_self_update_activation_status(*api::CommandContext::create({tamctl_test::real_api_services()}))
                .error(),
            CoreError(CoreError::Io{"self-update layout not configured"}));
}

// The control works on the handles installed in the context: a draining authority and a published
// discovery file.
TEST_F(HandoffCommands, TheControlActsOnTheOwnersAuthorityAndRecord) {
  auto handles = std::make_shared<api::OwnerHandles>();
  // The authority gets an empty weak pointer to the file lock.
  handles->authority =
      std::make_shared<launcher_core::owner_state::AuthorityState>(std::weak_ptr<platform::FileLock>{});
  launcher_core::discovery::IpcInfo own;
  own.epoch = "e-5";
  handles->discovery = std::make_shared<launcher_core::discovery::PublishedDiscovery>(
      context_->services().files, platform::system_random(), root_.path(), own);
  context_->set_owner_handles(handles);
  // The owner-only permissions match what the discovery file is expected to carry;
  // withdraw_discovery must then remove it.
  root_.file("owner-ipc.json", R"({"epoch":"e-5"})");
  std::filesystem::permissions(root_ / "owner-ipc.json",
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  auto control = api::owner_handoff_control(*context_, "op-7", clock_);
  EXPECT_EQ(control->discovery_epoch(), std::optional<std::string>("e-5"));
  // A successful drain returns true and stops the authority from admitting.
  EXPECT_TRUE(control->drain_admissions(seconds{45}));
  EXPECT_FALSE(handles->authority->admitting());
  control->withdraw_discovery();
  EXPECT_FALSE(std::filesystem::exists(root_ / "owner-ipc.json"));
  EXPECT_EQ(control->discovery_epoch(), std::nullopt);
  // No child claim exists for "op-7" in this root.
  EXPECT_FALSE(control->lookup_child_claim("op-7").has_value());

  // An owner without an authority never drains.
  context_->set_owner_handles(std::make_shared<api::OwnerHandles>());
  // When the handles have no authority, drain_admissions returns false instead of succeeding with
  // nothing to drain.
  auto unfenced = api::owner_handoff_control(*context_, "op-9", clock_);
  EXPECT_FALSE(unfenced->drain_admissions(seconds{45}));
}

}  // namespace
