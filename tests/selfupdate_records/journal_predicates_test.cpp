// The journal and proof predicates: what each answers for a journal or a
// proof that differs from the matching one in one value.
#include "selfupdate_records/journal_predicates.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "selfupdate_records/record_store.hpp"
#include "selfupdate_records/store_test_support.hpp"
#include "support/real_services.hpp"
#include "support/record_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace selfupdate_test;
using namespace launcher_core::selfupdate_records;
using launcher_core::protocol::ActivationProof;
using records_test::kDigestA;
using records_test::kDigestB;
using records_test::kNonce;
using tamctl_test::TempDir;

// A finished activation of kDigestA with no child binding; binding() adds the child fields on top.
SelfUpdateJournal committed() {
  SelfUpdateJournal j = records_test::minimal_self_update_journal();
  j.state = "activation_complete";
  j.target_build_identity = kDigestA;
  return j;
}

// Binds the same pid 4242, identity and nonce that each test's BoundChild uses.
SelfUpdateJournal binding(const std::string& state) {
  SelfUpdateJournal j = committed();
  j.state = state;
  j.child_pid = 4242;
  j.child_process_identity = kChild;
  j.nonce = kNonce;
  return j;
}

// A proof matches only when every value equals the expectation. It is settled only when it also
// matches and the state is exactly "activation_complete". An expectation without an epoch never
// matches. Two empty nonces match, since only equality is compared, and a nonce one character
// short does not.
TEST(ActivationProofs, MatchOnEveryValueAndSettleOnlyWhenComplete) {
  const ExpectedActivation expected{"op-7", kNonce, kDigestA, "epoch-1", 4242};
  const ActivationProof proof{"activation_complete", "op-7", kNonce, kDigestA, 4242, "epoch-1"};
  using Edit = std::function<void(ExpectedActivation&, ActivationProof&)>;
  const struct {
    const char* name;
    Edit edit;
    bool matches;
    bool settled;
  } cases[] = {
      {"all equal", [](auto&, auto&) {}, true, true},
      {"stabilizing", [](auto&, auto& p) { p.state = "stabilizing"; }, true, false},
      {"any other state word", [](auto&, auto& p) { p.state = "Activation_complete"; }, true, false},
      {"operation", [](auto&, auto& p) { p.operation_id = "op-8"; }, false, false},
      {"nonce", [](auto&, auto& p) { p.nonce = std::string(64, 'e'); }, false, false},
      {"nonce cut short", [](auto&, auto& p) { p.nonce.pop_back(); }, false, false},
      {"build identity", [](auto&, auto& p) { p.build_identity = kDigestB; }, false, false},
      {"owner pid", [](auto&, auto& p) { p.owner_pid = 4243; }, false, false},
      {"epoch", [](auto&, auto& p) { p.owner_epoch = "epoch-2"; }, false, false},
      {"no expected epoch", [](auto& e, auto&) { e.owner_epoch.reset(); }, false, false},
      {"both nonces empty", [](auto& e, auto& p) { e.nonce = p.nonce = ""; }, true, true},
  };
  // Fresh copies each round, so one case's edit cannot leak into the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectedActivation e = expected;
    ActivationProof p = proof;
    c.edit(e, p);
    EXPECT_EQ(activation_proof_matches(e, p), c.matches);
    EXPECT_EQ(activation_proof_settled(e, p), c.settled);
  }
}

// A journal binds in flight only in probing, handoff_pending or stabilizing, for the same
// operation and the exact child identity.
TEST(JournalPredicates, InFlightBindingsAndMovesAndIdentities) {
  const BoundChild child{4242, kChild, kNonce};
  const struct {
    const char* name;
    SelfUpdateJournal journal;
    bool binds;
  } cases[] = {
      {"probing", binding("probing"), true},
      {"handoff pending", binding("handoff_pending"), true},
      {"stabilizing", binding("stabilizing"), true},
      {"staged, every child field equal", binding("staged"), false},
      {"activation complete", binding("activation_complete"), false},
      {"unknown state", binding("paused"), false},
      {"another operation",
       [] {
         auto j = binding("probing");
         j.operation_id = "op-8";
         return j;
       }(),
       false},
      {"another start",
       [] {
         auto j = binding("probing");
         // A start one nanosecond later is already another process.
         j.child_process_identity->process_start_time_nanos += 1;
         return j;
       }(),
       false},
      {"no child", committed(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(journal_in_flight_binds("op-7", child, c.journal), c.binds);
  }

  const SelfUpdateJournal j = binding("probing");
  // The journal has moved on once its updated_at differs from the one seen or it names another
  // operation.
  EXPECT_FALSE(journal_moved_on("op-7", j.updated_at, j));
  EXPECT_TRUE(journal_moved_on("op-7", j.updated_at + 1, j));
  EXPECT_TRUE(journal_moved_on("op-8", j.updated_at, j));

  // Equality needs both the boot and the start to match.
  EXPECT_TRUE(process_identity_equals("boot-5f1c", 1700000000123456789u, kChild));
  EXPECT_FALSE(process_identity_equals("boot-5f1d", 1700000000123456789u, kChild));
  EXPECT_FALSE(process_identity_equals("boot-5f1c", 1700000000123456788u, kChild));
  // Upper bits set never equal a 64-bit start, even with the same low bits.
  const ProcessIdentity wide{(static_cast<platform::Nanos128>(1) << 64) | 1700000000123456789u, "boot-5f1c"};
  EXPECT_FALSE(process_identity_equals("boot-5f1c", 1700000000123456789u, wide));
}

class SettledJournal : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directory(root_); }
  void point_at(const std::string& identity) {
    // The pointer's path is "/g/" plus the identity's first four characters, beside the identity
    // itself.
    ASSERT_TRUE(generation_pointer_write(posix(), layout_, {"/g/" + identity.substr(0, 4), identity}));
  }

  TempDir tmp_;
  std::string root_ = tmp_ / "root";
  SelfUpdateLayout layout_ = SelfUpdateLayout::of_root(root_);
  platform::ManualClock clock_;
  platform::Services io_ = tamctl_test::real_services_with({.files = &posix(), .clock = &clock_});
};

// Settled needs exactly the activation_complete state, no child binding, and a generation pointer
// at the journal's target. A missing, different or unparsable pointer gives false.
TEST_F(SettledJournal, SettledOnlyWhenCommittedFinalizedAndPointedAt) {
  EXPECT_FALSE(journal_activation_settled(posix(), layout_, committed()));  // no pointer
  point_at(kDigestA);
  EXPECT_TRUE(journal_activation_settled(posix(), layout_, committed()));
  EXPECT_FALSE(journal_activation_settled(posix(), layout_, binding("activation_complete")));
  EXPECT_FALSE(journal_activation_settled(posix(), layout_, binding("stabilizing")));
  SelfUpdateJournal unknown = committed();
  unknown.state = "settled";
  EXPECT_FALSE(journal_activation_settled(posix(), layout_, unknown));
  point_at(kDigestB);
  EXPECT_FALSE(journal_activation_settled(posix(), layout_, committed()));
  std::ofstream(root_ + "/current-generation.json") << "{";
  EXPECT_FALSE(journal_activation_settled(posix(), layout_, committed()));
}

TEST_F(SettledJournal, TheCommittedJournalIsReadAgainOrNone) {
  // The journal is returned again only when it exists, names the operation, is activation_complete
  // and binds no child.
  EXPECT_FALSE(committed_journal_reread(io_, layout_, "op-7"));  // no journal
  ASSERT_TRUE(journal_write(posix(), layout_, committed()));
  auto again = committed_journal_reread(io_, layout_, "op-7");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, committed());
  EXPECT_FALSE(committed_journal_reread(io_, layout_, "op-8"));
  ASSERT_TRUE(journal_write(posix(), layout_, binding("activation_complete")));
  EXPECT_FALSE(committed_journal_reread(io_, layout_, "op-7"));
  ASSERT_TRUE(journal_write(posix(), layout_, binding("stabilizing")));
  EXPECT_FALSE(committed_journal_reread(io_, layout_, "op-7"));
  // An unreadable journal is none here, and its evidence is kept under the
  // clock's seconds.
  std::ofstream(root_ + "/self-update-journal.json") << "{\"state\":";
  EXPECT_FALSE(committed_journal_reread(io_, layout_, "op-7"));
  // 1700000000 is the seconds reading of this test's ManualClock.
  EXPECT_TRUE(fs::exists(root_ + "/self-update-journal.json.corrupt.1700000000"));
}

}  // namespace
