// The owner's start-up records walked through the fault-injecting file
// layer: every operation failed once, and a crash at every operation
// followed by a power loss.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "owner_state/recovery_records.hpp"
#include "owner_state/startup_recovery.hpp"
#include "platform/random_source.hpp"
#include "platform/testing/fault_file_system.hpp"
#include "support/real_services.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using Fault = platform::FaultFileSystem::Fault;
using FaultKind = platform::FaultFileSystem::FaultKind;
using launcher_core::owner_state::OwnerState;
using launcher_core::owner_state::RecordIo;
using tamctl_test::read_text;
using tamctl_test::TempDir;

void put_text(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Every file of the data root (not its folders) with its content.
std::map<std::string, std::string> files_of(const TempDir& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(root.path())) {
    if (e.is_regular_file()) files[e.path().filename()] = read_text(e.path());
  }
  return files;
}

// What a failure of the operation `op` (as the fault layer names it) must
// be reported as, up to the path of the temporary file.
std::string expected_prefix(const std::string& op, const std::string& root) {
  const struct {
    const char* op;
    const char* text;
  } cases[] = {
      {"open directory ", "journal write failed: "}, {"create ", "journal write failed: "},
      {"write ", "journal write failed: "},          {"fsync dir ", "journal replace failed: "},
      {"fsync ", "journal sync failed: "},           {"close ", "journal sync failed: "},
      {"rename ", "journal replace failed: "},
  };
  for (const auto& c : cases) {
    if (op.starts_with(c.op)) return c.text + op;
  }
  ADD_FAILURE() << "unexpected operation " << op << " under " << root;
  return "";
}

TEST(RecoveryRecordFaults, EveryFaultOfAJournalWriteLeavesItWhollyOldOrWhollyNew) {
  TempDir root;
  const std::string journal = root / "activation-journal.json";
  const std::string old_text = "[\"old\"]";
  platform::ManualClock clock;
  OwnerState state(platform::system_random());
  state.committed_activations.add("old");
  state.committed_activations.add("new");
  state.pending_activations.add("next");
  const std::string new_text = launcher_core::owner_state::activation_journal_text(state);

  put_text(journal, old_text);
  std::vector<std::string> ops;
  {
    platform::FaultFileSystem clean(platform::posix_file_system());
    ASSERT_TRUE(activation_journal_persist(state, RecordIo{clean, clock}, root.path()));
    ops = clean.operations();
  }
  ASSERT_GE(ops.size(), 7u);

  for (std::size_t n = 1; n <= ops.size(); ++n) {
    for (FaultKind kind : {FaultKind::fail, FaultKind::crash}) {
      SCOPED_TRACE(ops[n - 1] + (kind == FaultKind::crash ? " (crash)" : " (fail)"));
      put_text(journal, old_text);
      // A fresh layer each time: it learns the files as they are now.
      platform::FaultFileSystem faulty(platform::posix_file_system());
      const RecordIo io{faulty, clock};
      faulty.arm({n, kind, EIO});
      auto written = activation_journal_persist(state, io, root.path());
      ASSERT_FALSE(written);
      const auto* io_error = written.error().get_if<launcher_core::protocol::CoreError::Io>();
      ASSERT_TRUE(io_error) << written.error().display();
      const std::string message = io_error->text;
      const std::string prefix = expected_prefix(faulty.operations()[n - 1], root.path());
      EXPECT_TRUE(message.starts_with(prefix)) << message << "\nexpected to start with " << prefix;
      EXPECT_TRUE(message.ends_with(": Input/output error") || message.ends_with(": simulated crash")) << message;
      if (kind == FaultKind::crash) {
        ASSERT_TRUE(faulty.simulate_power_loss());
      }
      const std::string now = read_text(journal);
      EXPECT_TRUE(now == old_text || now == new_text) << now;
      if (kind == FaultKind::fail) {
        EXPECT_EQ(files_of(root).size(), 1u) << "a temporary file was left behind";
      }
    }
  }
}

// A journal that is not JSON goes through a whole start-up with each fault:
// its bytes are never lost, never replaced, and never forgotten by the
// next start.
TEST(RecoveryRecordFaults, ACorruptJournalSurvivesEveryFaultOfItsStartUp) {
  TempDir root;
  const std::string journal = root / "activation-journal.json";
  const std::string corrupt = "{corrupt evidence";
  platform::ManualClock clock;
  const auto& probe = platform::system_process_probe();

  auto reset_root = [&] {
    for (const auto& e : fs::directory_iterator(root.path())) fs::remove_all(e.path());
    put_text(journal, corrupt);
  };
  reset_root();
  std::vector<std::string> ops;
  {
    platform::FaultFileSystem clean(platform::posix_file_system());
    OwnerState state(platform::system_random());
    ASSERT_TRUE(startup_instance_recovery(
        state, tamctl_test::real_services_with({.files = &clean, .clock = &clock, .processes = &probe}), root.path()));
    ops = clean.operations();
  }

  for (std::size_t n = 1; n <= ops.size(); ++n) {
    for (FaultKind kind : {FaultKind::fail, FaultKind::crash}) {
      SCOPED_TRACE(ops[n - 1] + (kind == FaultKind::crash ? " (crash)" : " (fail)"));
      reset_root();
      platform::FaultFileSystem faulty(platform::posix_file_system());
      const platform::Services services =
          tamctl_test::real_services_with({.files = &faulty, .clock = &clock, .processes = &probe});
      faulty.arm({n, kind, EIO});
      OwnerState state(platform::system_random());
      auto recovered = startup_instance_recovery(state, services, root.path());
      if (kind == FaultKind::crash) {
        ASSERT_TRUE(faulty.simulate_power_loss());
      }

      // The evidence is somewhere in the data root, whole.
      auto files = files_of(root);
      bool kept = false;
      for (const auto& [name, text] : files) {
        if ((name == "activation-journal.json" || name.starts_with("activation-journal.json.corrupt.")) &&
            text == corrupt) {
          kept = true;
        }
      }
      EXPECT_TRUE(kept);
      // Left at its name by a start-up that went on: frozen, never replaced.
      if (recovered && kind == FaultKind::fail && files["activation-journal.json"] == corrupt) {
        EXPECT_TRUE(state.journal_frozen());
      }
      // The next start knows about it.
      OwnerState next(platform::system_random());
      ASSERT_TRUE(startup_instance_recovery(
          next,
          tamctl_test::real_services_with(
              {.files = &platform::posix_file_system(), .clock = &clock, .processes = &probe}),
          root.path()));
      bool barrier = false;
      for (const auto& b : next.recovery_barriers()) barrier = barrier || b.starts_with("journal-corrupt");
      EXPECT_TRUE(barrier);
    }
  }
}

}  // namespace
