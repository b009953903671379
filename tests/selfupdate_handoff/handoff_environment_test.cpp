// What a probe child learns from its environment, and whether this very
// process is the child the journal in the data root binds.
#include "selfupdate_handoff/handoff_environment.hpp"

#include <gtest/gtest.h>

#include <map>

#include "platform/testing/fixed_environment.hpp"
#include "selfupdate_handoff/recovery_test_support.hpp"
#include "selfupdate_records/fake_process_table.hpp"
#include "support/real_services.hpp"

namespace {

using namespace recovery_test;
using Variables = std::map<std::string, std::string>;

using records_test::kDigestB;

// The returned lookup owns its own copy of the map; a name the map lacks reads as unset.
platform::EnvironmentLookup lookup(Variables variables) {
  return [variables = std::move(variables)](const char* name) -> std::optional<std::string> {
    auto it = variables.find(name);
    if (it == variables.end()) return std::nullopt;
    return it->second;
  };
}

// A whole hand-off environment, with `changes` applied ("" removes).
Variables environment(const Variables& changes = {}) {
  // These are the five variables every accepted environment needs; the restart variable is
  // optional and is absent here.
  Variables v{{"TAMSEL_UPGRADE", "1"},
              {"TAMSEL_UPGRADE_NONCE", records_test::kNonce},
              {"TAMSEL_UPGRADE_EXPECTED_BUILD", kDigestB},
              {"TAMSEL_UPGRADE_JOURNAL_ID", "op-7"},
              {"TAMSEL_UPGRADE_PARENT_PID", "4000"}};
  // An empty value removes the variable rather than setting it empty, so rows such as "no nonce"
  // test an absent variable.
  for (const auto& [name, value] : changes) {
    if (value.empty())
      v.erase(name);
    else
      v[name] = value;
  }
  return v;
}

TEST(HandoffEnvironment, ReadsOnlyAWholeWellFormedEnvironment) {
  // The accepted form, with parent pid 4000 and restart false, which other rows vary through
  // with_pid or by setting restart.
  const su::HandoffEnvironment whole{records_test::kNonce, kDigestB, "op-7", 4000, false};
  const auto with_pid = [&](std::uint32_t pid) {
    auto e = whole;
    e.parent_pid = pid;
    return e;
  };
  auto restarted = whole;
  restarted.restart = true;
  // Rows show the rules: TAMSEL_UPGRADE must be exactly "1"; restart turns true only for "1", and
  // other values are ignored; the nonce must be 64 lowercase characters and the build hex; the
  // journal id must be non-empty UTF-8; the parent pid must be decimal, 1 to 4294967295, and may
  // have a leading '+'.
  const struct {
    const char* what;
    Variables changes;
    std::optional<su::HandoffEnvironment> expected;
  } cases[] = {
      {"whole", {}, whole},
      {"restart 1", {{"TAMSEL_UPGRADE_RESTART", "1"}}, restarted},
      {"restart yes", {{"TAMSEL_UPGRADE_RESTART", "yes"}}, whole},
      {"a data root and locator take no part", {{"TAMSEL_UPGRADE_DATA_ROOT", "\xff"}}, whole},
      {"parent +42", {{"TAMSEL_UPGRADE_PARENT_PID", "+42"}}, with_pid(42)},
      {"parent 4294967295", {{"TAMSEL_UPGRADE_PARENT_PID", "4294967295"}}, with_pid(4294967295u)},
      {"upgrade absent", {{"TAMSEL_UPGRADE", ""}}, std::nullopt},
      {"upgrade true", {{"TAMSEL_UPGRADE", "true"}}, std::nullopt},
      {"upgrade 01", {{"TAMSEL_UPGRADE", "01"}}, std::nullopt},
      {"upgrade '1 '", {{"TAMSEL_UPGRADE", "1 "}}, std::nullopt},
      {"uppercase nonce", {{"TAMSEL_UPGRADE_NONCE", std::string(64, 'A')}}, std::nullopt},
      {"short nonce", {{"TAMSEL_UPGRADE_NONCE", std::string(63, 'a')}}, std::nullopt},
      {"no nonce", {{"TAMSEL_UPGRADE_NONCE", ""}}, std::nullopt},
      {"build not hex", {{"TAMSEL_UPGRADE_EXPECTED_BUILD", std::string(64, 'g')}}, std::nullopt},
      {"no journal id", {{"TAMSEL_UPGRADE_JOURNAL_ID", ""}}, std::nullopt},
      {"journal id not UTF-8", {{"TAMSEL_UPGRADE_JOURNAL_ID", "op-\xc3"}}, std::nullopt},
      {"parent 0", {{"TAMSEL_UPGRADE_PARENT_PID", "0"}}, std::nullopt},
      {"parent -1", {{"TAMSEL_UPGRADE_PARENT_PID", "-1"}}, std::nullopt},
      {"parent +", {{"TAMSEL_UPGRADE_PARENT_PID", "+"}}, std::nullopt},
      {"parent 4294967296", {{"TAMSEL_UPGRADE_PARENT_PID", "4294967296"}}, std::nullopt},
      {"parent 4 2", {{"TAMSEL_UPGRADE_PARENT_PID", "4 2"}}, std::nullopt},
      {"no parent", {{"TAMSEL_UPGRADE_PARENT_PID", ""}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(su::handoff_env_read(lookup(environment(c.changes))), c.expected) << c.what;
  // An empty lookup yields no environment either.
  EXPECT_EQ(su::handoff_env_read({}), std::nullopt);
}

// The journal binds this test process (as the fake table shows it), with
// the environment's operation and nonce.
class BoundChild : public ::testing::Test {
 protected:
  void SetUp() override { bound_ = r_.bound_journal("probing"); }
  // This binds the journal to a given pid and start time; the boot id and self_start_ match what
  // this process shows, as the "this process" row proves.
  [[nodiscard]] sr::SelfUpdateJournal journal_binding(std::uint64_t pid, platform::Nanos128 start) const {
    sr::SelfUpdateJournal j = bound_;
    j.child_pid = pid;
    j.child_process_identity = su::ProcessIdentity{start, "boot-1b2c3d4e"};
    return j;
  }
  // The map becomes a fixed environment, and the check runs on the real POSIX file system with a
  // manual clock and a probe over the fake process table.
  bool bound(const Variables& env) {
    std::vector<platform::EnvironmentVariable> variables;
    for (const auto& [name, value] : env) variables.push_back({name, value});
    const platform::FixedEnvironment environment(std::move(variables));
    return su::is_bound_upgrade_child(
        tamctl_test::real_services_with(
            {.files = &selfupdate_test::posix(), .clock = &clock_, .processes = &probe_, .environment = &environment}),
        r_.layout);
  }

  RecoveryRoot r_;
  sr::SelfUpdateJournal bound_;
  selfupdate_test::FakeProcessTable table_;
  selfupdate_test::FixedBoot boot_;
  // The probe reads process identities from the fake table's path, with the boot identity fixed.
  platform::ProcessProbe probe_{boot_, table_.path()};
  platform::ManualClock clock_;
  std::uint32_t self_ = platform::ProcessProbe::self_pid();
  // This is the start time the fake table reports for this process; the "another start time" row
  // shows that being off by one nanosecond unbinds it.
  platform::Nanos128 self_start_ = selfupdate_test::start_nanos(100);
};

TEST_F(BoundChild, OnlyTheProcessTheJournalBindsByPidNonceAndIdentity) {
  sr::SelfUpdateJournal other_operation = journal_binding(self_, self_start_);
  other_operation.operation_id = "op-8";
  sr::SelfUpdateJournal other_nonce = journal_binding(self_, self_start_);
  other_nonce.nonce = std::string(64, 'f');
  sr::SelfUpdateJournal no_child = r_.journal("probing");
  sr::SelfUpdateJournal other_boot = journal_binding(self_, self_start_);
  other_boot.child_process_identity->boot_identity = "boot-other";
  const struct {
    const char* what;
    std::optional<sr::SelfUpdateJournal> journal;
    Variables env;
    bool bound;
  } cases[] = {
      {"this process", journal_binding(self_, self_start_), environment(), true},
      {"bound in any state",
       [&] {
         auto j = journal_binding(self_, self_start_);
         j.state = "activation_complete";
         return j;
       }(),
       environment(), true},
      {"a restart child", journal_binding(self_, self_start_), environment({{"TAMSEL_UPGRADE_RESTART", "1"}}), true},
      {"no hand-off environment", journal_binding(self_, self_start_), environment({{"TAMSEL_UPGRADE", ""}}), false},
      {"no journal", std::nullopt, environment(), false},
      {"another operation", other_operation, environment(), false},
      {"another nonce", other_nonce, environment(), false},
      {"no bound child", no_child, environment(), false},
      {"another pid", journal_binding(self_ + 1, self_start_), environment(), false},
      {"another start time", journal_binding(self_, self_start_ + 1), environment(), false},
      {"another boot", other_boot, environment(), false},
  };
  for (const auto& c : cases) {
    // The journal is removed before each row so that "no journal" finds none.
    fs::remove(r_.root + "/self-update-journal.json");
    // Written as it stands: a journal the store would refuse still binds
    // nobody.
    if (c.journal)
      selfupdate_test::put_text(r_.root + "/self-update-journal.json", sr::self_update_journal_write_json(*c.journal));
    EXPECT_EQ(bound(c.env), c.bound) << c.what;
  }

  // A journal that does not read binds nobody.
  selfupdate_test::put_text(r_.root + "/self-update-journal.json", "{\"state\":");
  EXPECT_FALSE(bound(environment()));
}

TEST_F(BoundChild, AProcessWhoseIdentityCannotBeReadIsNotBound) {
  r_.write_journal(journal_binding(self_, self_start_));
  // Once the table forgets this process, its identity cannot be read, so even a matching journal
  // and environment do not bind it.
  table_.forget_self();
  EXPECT_FALSE(bound(environment()));
}

}  // namespace
