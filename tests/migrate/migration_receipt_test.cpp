// The migration receipt on disk: an absent or corrupt receipt reads as
// empty, refusals of links and of what is no plain file, the durable
// commit under its own temporary names (another writer's left alone), and
// a crash anywhere in a commit leaving the old receipt or the new one.
#include "migrate/migration_receipt.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "log/log.hpp"
#include "platform/current_process.hpp"
#include "platform/testing/fault_file_system.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace migrate = launcher_core::migrate;
namespace log = launcher_core::log;
using launcher_core::protocol::CoreError;
using migrate::MigrationReceiptEntry;
using migrate::MigrationReceiptFile;

// Only the digest and completed flag vary, so entries built here can be told apart by those.
MigrationReceiptEntry entry(std::string digest, bool completed) {
  MigrationReceiptEntry e;
  e.source_home = "/h/.tamselopenplay";
  e.label = "/h/.tamselopenplay";
  e.manifest_digest = std::move(digest);
  e.release_sequence = 7;
  e.export_schema = 1;
  e.completed = completed;
  e.updated_at = 1'700'000'000;
  return e;
}

MigrationReceiptFile receipt_of(std::vector<std::pair<std::string, MigrationReceiptEntry>> entries) {
  MigrationReceiptFile receipt;
  for (auto& [key, e] : entries) receipt.entries.emplace(key, e);
  return receipt;
}

// How a load ended: the entries' keys, or the error's message.
std::string loaded(const std::expected<MigrationReceiptFile, CoreError>& receipt, const std::string& dir) {
  // For an error, every occurrence of the temporary directory's path is replaced by "D", so
  // expected messages do not depend on where the test runs.
  if (!receipt) {
    std::string text = receipt.error().display();
    for (auto at = text.find(dir); at != std::string::npos; at = text.find(dir)) text.replace(at, dir.size(), "D");
    return text;
  }
  std::string keys = "{";
  // A comma goes before every key after the first, since the length only exceeds 1 once something
  // follows "{".
  for (const auto& [key, e] : receipt->entries) keys += (keys.size() > 1 ? "," : "") + key;
  return keys + "}";
}

class ReceiptStore : public ::testing::Test {
 protected:
  std::string root() const { return dir_ / "root"; }
  std::string file() const { return dir_ / "root/migration-receipt.json"; }
  std::expected<MigrationReceiptFile, CoreError> load() {
    return migrate::migration_receipt_load(platform::posix_file_system(), root());
  }
  std::expected<void, CoreError> commit(const MigrationReceiptFile& receipt) {
    return migrate::migration_receipt_commit(platform::posix_file_system(), root(), receipt);
  }
  // The names in the receipt directory.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    // The names are sorted so comparisons do not depend on directory iteration order.
    for (const auto& e : fs::directory_iterator(root())) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }

  tamctl_test::TempDir dir_;
};

// Loading with no receipt directory reads as empty and does not create it. The first commit
// creates the directory, writes compact JSON with entries in byte order and mode 0600, and leaves
// no temporary file behind.
TEST_F(ReceiptStore, NoDirectoryReadsEmptyAndACommitCreatesItWithTheEntriesInByteOrder) {
  EXPECT_EQ(loaded(load(), dir_.path()), "{}");
  EXPECT_FALSE(fs::exists(root()));

  // Inserted out of order; "Z" sorts before "a" byte-wise.
  ASSERT_TRUE(commit(receipt_of({{"tamsel/live", entry("d1", true)}, {"Z/x", entry("d2", false)}})));
  const std::string written = tamctl_test::read_text(file());
  EXPECT_TRUE(written.starts_with(R"({"schema":1,"entries":{"Z/x":{"source_home":)")) << written;
  EXPECT_NE(written.find(R"(},"tamsel/live":{)"), std::string::npos) << written;
  EXPECT_EQ(written.find_first_of(" \n"), std::string::npos) << "compact";
  // Only permission bits are compared: owner read and write, nothing for group or others.
  EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(loaded(load(), dir_.path()), "{Z/x,tamsel/live}");
  EXPECT_EQ(names(), std::vector<std::string>{"migration-receipt.json"});
}

// A wrong schema, a wrong entries type, a duplicate field, a missing required field, truncated
// JSON and an empty file each read as empty. Each logs exactly one warning and leaves the file
// untouched until a later commit overwrites it.
TEST_F(ReceiptStore, ACorruptReceiptReadsEmptyWithOneWarningAndTheNextCommitReplacesIt) {
  const std::string valid_entry = R"({"source_home":"/h","label":"l","manifest_digest":"d","release_sequence":1,)"
                                  R"("export_schema":1,"completed":true,"updated_at":5})";
  const std::string cases[] = {
      R"({"schema":2,"entries":{}})",
      R"({"schema":1,"entries":[]})",
      R"({"schema":1,"entries":{"tamsel/live":{"source_home":"/h","source_home":"/g","label":"l",)"
      R"("manifest_digest":"d","release_sequence":1,"export_schema":1,"completed":true,"updated_at":5}}})",
      R"({"schema":1,"entries":{"tamsel/live":{"source_home":"/h","label":"l","manifest_digest":"d",)"
      R"("release_sequence":1,"export_schema":1,"updated_at":5}}})",
      "{",
      "",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    fs::create_directories(root());
    // The file is truncated so each case's text fully replaces the previous one.
    std::ofstream(file(), std::ios::binary | std::ios::trunc) << text;
    auto sink = std::make_shared<log::CaptureSink>();
    auto previous = log::set_sink(sink);
    EXPECT_EQ(loaded(load(), dir_.path()), "{}");
    log::set_sink(previous);
    ASSERT_EQ(sink->records().size(), 1u);
    EXPECT_EQ(sink->records()[0].level, log::Level::warn);
    EXPECT_EQ(sink->records()[0].target, "launcher_core::migrate");
    EXPECT_EQ(sink->records()[0].message,
              "migration receipt corrupt or wrong schema; reconciling from destination bytes");
    EXPECT_EQ(tamctl_test::read_text(file()), text) << "left for the next commit";
  }
  ASSERT_TRUE(commit(receipt_of({{"tamsel/live", entry("d", true)}})));
  EXPECT_EQ(loaded(load(), dir_.path()), "{tamsel/live}");

  // An entry without a kind is a client-data entry.
  std::ofstream(file(), std::ios::binary | std::ios::trunc)
      << R"({"schema":1,"entries":{"quon/live":)" << valid_entry << "}}";
  ASSERT_TRUE(load());
  // An entry stored without source_kind loads with "client-data".
  EXPECT_EQ(load()->entries.at("quon/live").source_kind, "client-data");

  // Larger than any receipt this program writes.
  std::ofstream(file(), std::ios::binary | std::ios::trunc) << std::string(migrate::kMigrationReceiptLimit + 1, ' ');
  EXPECT_EQ(loaded(load(), dir_.path()), "{}");
}

// A symlinked receipt directory is refused by both load and commit, and nothing is written through
// it. A plain file in the directory's place gets the same message. At the receipt path, a symlink,
// a hard-linked file or a directory is refused with its kind named.
TEST_F(ReceiptStore, LinksAndWhatIsNoPlainFileAreRefused) {
  fs::create_directories(dir_ / "elsewhere");
  fs::create_directory_symlink(dir_ / "elsewhere", root());
  const std::string linked = "io error: refusing linked migration receipt directory at D/root";
  EXPECT_EQ(loaded(load(), dir_.path()), linked);
  auto committed = commit({});
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error(), CoreError(CoreError::Io{"refusing linked migration receipt directory at " + root()}));
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere/migration-receipt.json"));
  fs::remove(root());

  std::ofstream(dir_ / "root") << "";
  EXPECT_EQ(loaded(load(), dir_.path()), linked);
  fs::remove(root());

  fs::create_directories(root());
  std::ofstream(dir_ / "other.json") << R"({"schema":1,"entries":{}})";
  const struct {
    const char* what;
    std::function<void()> plant;
    std::string message;
  } cases[] = {
      {"a link", [&] { fs::create_symlink(dir_ / "other.json", file()); },
       "io error: migration receipt unreadable: refusing non-regular file Link at D/root/migration-receipt.json"},
      {"a hard link", [&] { fs::create_hard_link(dir_ / "other.json", file()); },
       "io error: migration receipt unreadable: refusing non-regular file Hardlink at D/root/migration-receipt.json"},
      {"a directory", [&] { fs::create_directory(file()); },
       "io error: migration receipt unreadable: refusing non-regular file Dir at D/root/migration-receipt.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // remove_all clears the previous case's plant, including the directory one.
    fs::remove_all(file());
    c.plant();
    EXPECT_EQ(loaded(load(), dir_.path()), c.message);
  }
}

// Temporary names are "migration-receipt.json.tmp.<pid>.<counter>". A name already present is
// skipped and its file kept, and every name tried advances the shared counter.
TEST_F(ReceiptStore, ATemporaryFileOfAnotherWriterIsPassedOverAndLeftAlone) {
  fs::create_directories(root());
  const std::uint32_t pid = platform::current_process_id();
  auto& counter = migrate::migration_receipt_temp_counter();
  const std::uint64_t next = counter.load();
  const std::string stray = migrate::migration_receipt_temp_name(pid, next);
  EXPECT_EQ(stray, "migration-receipt.json.tmp." + std::to_string(pid) + "." + std::to_string(next));
  std::ofstream(root() + "/" + stray) << "another writer's";

  ASSERT_TRUE(commit(receipt_of({{"tamsel/live", entry("d", false)}})));
  EXPECT_EQ(tamctl_test::read_text(root() + "/" + stray), "another writer's");
  EXPECT_EQ(names(), (std::vector<std::string>{"migration-receipt.json", stray}));
  // One name was skipped and one used, so the counter moved by two.
  EXPECT_EQ(counter.load(), next + 2);

  // All 32 names of a commit taken: nothing is written, and the next
  // commit goes on from the names after them.
  for (std::uint64_t n = next + 2; n < next + 34; ++n) {
    std::ofstream(root() + "/" + migrate::migration_receipt_temp_name(pid, n)) << "";
  }
  const std::string before = tamctl_test::read_text(file());
  auto exhausted = commit(receipt_of({{"quon/live", entry("e", false)}}));
  ASSERT_FALSE(exhausted);
  // Once all 32 tries are taken the commit fails without touching the receipt. The retry starts at
  // next+34 and succeeds, leaving the counter at next+35.
  EXPECT_EQ(exhausted.error(), CoreError(CoreError::Io{"migration receipt temp namespace exhausted"}));
  EXPECT_EQ(tamctl_test::read_text(file()), before);
  ASSERT_TRUE(commit(receipt_of({{"quon/live", entry("e", false)}})));
  EXPECT_EQ(loaded(load(), dir_.path()), "{quon/live}");
  EXPECT_EQ(counter.load(), next + 35);
}

// An upsert replaces the whole entry for the target's game/channel key and keeps the other entries
// equal to what they were. source_home, label and source_kind come from the target, and updated_at
// from the argument, whatever the given entry held.
TEST_F(ReceiptStore, AnUpsertReplacesItsOwnEntryWholeAndKeepsTheOthers) {
  ASSERT_TRUE(commit(receipt_of({{"tamsel/live", entry("old", true)}, {"quon/live", entry("q", true)}})));
  MigrationReceiptEntry next = entry("new", false);
  next.adopted = {{"a.jar", "s", "/x", 1}};
  next.source_home = "ignored";
  const migrate::MigrationTarget target{"tamsel", "live", "/home/u/.tamselopenplay", "the label",
                                        launcher_core::protocol::SourceKind::client_data};
  ASSERT_TRUE(migrate::migration_receipt_upsert(platform::posix_file_system(), root(), target, next, 1234));
  auto read = load();
  ASSERT_TRUE(read);
  const MigrationReceiptEntry& e = read->entries.at("tamsel/live");
  EXPECT_EQ(e.source_home, "/home/u/.tamselopenplay");
  EXPECT_EQ(e.label, "the label");
  EXPECT_EQ(e.source_kind, "client-data");
  EXPECT_EQ(e.manifest_digest, "new");
  EXPECT_EQ(e.adopted, next.adopted);
  EXPECT_FALSE(e.completed);
  EXPECT_EQ(e.updated_at, 1234u);
  EXPECT_EQ(read->entries.at("quon/live"), entry("q", true));
}

// Every operation of a commit fails once, by an error or by the machine
// stopping there and losing what was not synced: the receipt is then the
// old one or the new one, never anything else, and no temporary file of
// the commit stays behind after an error.
TEST_F(ReceiptStore, AFailureOrCrashAnywhereInACommitLeavesTheOldReceiptOrTheNew) {
  using platform::FaultFileSystem;
  const MigrationReceiptFile old_receipt = receipt_of({{"tamsel/live", entry("old", false)}});
  const MigrationReceiptFile new_receipt = receipt_of({{"tamsel/live", entry("new", true)}});
  std::size_t clean_ops = 0;
  {
    ASSERT_TRUE(commit(old_receipt));
    FaultFileSystem faulty(platform::posix_file_system());
    ASSERT_TRUE(migrate::migration_receipt_commit(faulty, root(), new_receipt));
    // A clean commit's operation count bounds the fault positions tried below. A simulated power
    // loss right after success still loads the new receipt.
    clean_ops = faulty.operation_count();
    ASSERT_TRUE(faulty.simulate_power_loss());
    EXPECT_EQ(load(), new_receipt) << "durable once the commit returns";
  }
  const struct {
    const char* label;
    FaultFileSystem::FaultKind kind;
  } faults[] = {{"EIO", FaultFileSystem::FaultKind::fail}, {"crash", FaultFileSystem::FaultKind::crash}};
  for (const auto& f : faults) {
    // Each operation position from 1 to the clean count is tried with each fault kind, starting
    // every time from a freshly committed old receipt.
    for (std::size_t at = 1; at <= clean_ops; ++at) {
      fs::remove_all(root());
      ASSERT_TRUE(commit(old_receipt));
      FaultFileSystem faulty(platform::posix_file_system());
      // The fault is armed at operation `at`, as an EIO error or as a crash.
      faulty.arm({at, f.kind, EIO});
      auto outcome = migrate::migration_receipt_commit(faulty, root(), new_receipt);
      SCOPED_TRACE(std::string(f.label) + " at " + std::to_string(at) + ": " +
                   (outcome ? "ok" : outcome.error().display()));
      // Clearing the fault first lets the power-loss simulation and the load run unhindered.
      faulty.reset();
      ASSERT_TRUE(faulty.simulate_power_loss());
      auto read = load();
      ASSERT_TRUE(read);
      EXPECT_TRUE(*read == old_receipt || *read == new_receipt);
      // A commit that reported success must have left the new receipt.
      if (outcome) {
        EXPECT_EQ(*read, new_receipt);
      }
      // Only an ordinary error is required to clean up its temporary file; after a crash a stray
      // one may remain.
      if (!outcome && f.kind == FaultFileSystem::FaultKind::fail) {
        EXPECT_EQ(names(), std::vector<std::string>{"migration-receipt.json"});
      }
    }
  }
}

// When fsync fails on any of this commit's temporary files, the commit fails with "temp not
// durable", the old receipt stays, and the temporary file is removed.
TEST_F(ReceiptStore, AFailedSyncOfTheTemporaryFileIsNoCommit) {
  ASSERT_TRUE(commit(receipt_of({{"tamsel/live", entry("old", false)}})));
  platform::FaultFileSystem faulty(platform::posix_file_system());
  faulty.fail_always("fsync " + root() + "/migration-receipt.json.tmp.", EIO);
  auto outcome = migrate::migration_receipt_commit(faulty, root(), receipt_of({{"tamsel/live", entry("new", true)}}));
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().display().starts_with("io error: migration receipt temp not durable: "))
      << outcome.error().display();
  EXPECT_EQ(load()->entries.at("tamsel/live").manifest_digest, "old");
  EXPECT_EQ(names(), std::vector<std::string>{"migration-receipt.json"});
}

}  // namespace
