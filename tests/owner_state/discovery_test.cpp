/*
 * Tests the owner's discovery record, a JSON file in the owner root. publish_discovery writes it,
 * read_discovery and its variants read it back, and remove_discovery_file_once deletes it. The
 * fixture creates the root by taking the owner lock, with the umask cleared so every mode checked
 * here comes from the code under test. Tests cover the exact pretty text and the private modes,
 * and crash and I/O faults injected through FaultFileSystem that must leave no temporary file.
 * They also cover refusal of symlinks, FIFOs, loose modes and foreign owners, the decoder's field
 * rules and error positions, epoch-only lookup, and epoch-guarded single removal.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "discovery/discovery_record.hpp"
#include "owner_state/owner_lock.hpp"
#include "platform/testing/fault_file_system.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using launcher_core::discovery::IpcInfo;
using launcher_core::protocol::CoreError;
using tamctl_test::TempDir;

using tamctl_test::read_text;

// Sets 0600 explicitly after writing, because with the fixture's umask of zero the stream creates
// the file with group and other bits that the reader would refuse.
void write_private(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, fs::perms(0600));
}

// Sorted so the comparisons below do not depend on directory iteration order.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// With the default epoch every field matches kSampleText, so a record published from sample() must
// read back as exactly that text. Passing another epoch gives a record that differs only there.
IpcInfo sample(std::string epoch = "0f8e2a3c-1b4d-4e5f-8a6b-7c8d9e0f1a2b") {
  return IpcInfo{
      "tcp://127.0.0.1:40123", std::string(64, 'a'), 4242, 1'700'000'123, "public", "0.1.28", std::move(epoch), 1};
}

// The exact bytes publish_discovery must produce: two-space indentation, members in IpcInfo's
// field order, and no trailing newline.
const std::string kSampleText =
    "{\n"
    "  \"endpoint\": \"tcp://127.0.0.1:40123\",\n"
    "  \"auth_token\": \"" +
    std::string(64, 'a') +
    "\",\n"
    "  \"pid\": 4242,\n"
    "  \"started_at\": 1700000123,\n"
    "  \"flavor\": \"public\",\n"
    "  \"version\": \"0.1.28\",\n"
    "  \"epoch\": \"0f8e2a3c-1b4d-4e5f-8a6b-7c8d9e0f1a2b\",\n"
    "  \"protocol_version\": 1\n"
    "}";

// The root as the owner makes it: created by taking the lock.
class Discovery : public ::testing::Test {
 protected:
  // Clears the umask so the modes checked below come only from what the code sets, and saves the
  // old mask for TearDown. Taking the lock creates the root, and the lock is held for the whole
  // test.
  void SetUp() override {
    old_umask_ = ::umask(0);
    root_ = tmp_ / "root";
    auto lock = launcher_core::owner_state::acquire_owner_lock(platform::posix_file_system(), root_);
    ASSERT_TRUE(lock) << lock.error().display();
    lock_ = std::move(*lock);
  }
  void TearDown() override { ::umask(old_umask_); }

  std::string file() const { return root_ + "/owner-ipc.json"; }

  // Parent of root_, used for files that must lie outside the root, such as a symlink target.
  TempDir tmp_;
  std::string root_;
  launcher_core::owner_state::OwnerLock lock_;
  mode_t old_umask_ = 0;
};

// Checks the text, root mode 0700, file mode 0600, and that publishing leaves only the record and
// the lock file. A second publication must replace the record in place rather than add a file.
TEST_F(Discovery, PublishesThePrettyRecordPrivatelyInAPrivateRoot) {
  ASSERT_TRUE(launcher_core::discovery::publish_discovery(platform::posix_file_system(), root_, sample()));
  EXPECT_EQ(read_text(file()), kSampleText);
  EXPECT_EQ(fs::status(root_).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(file()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(entries(root_), (std::vector<std::string>{"owner-ipc.json", "owner.lock"}));

  auto back = launcher_core::discovery::read_discovery(platform::posix_file_system(), root_);
  ASSERT_TRUE(back) << back.error().text;
  EXPECT_EQ(*back, sample());

  // A new publication replaces the old record.
  ASSERT_TRUE(launcher_core::discovery::publish_discovery(platform::posix_file_system(), root_,
                                                          sample("11111111-2222-4333-8444-555555555555")));
  EXPECT_EQ(launcher_core::discovery::read_discovery_epoch(platform::posix_file_system(), root_),
            "11111111-2222-4333-8444-555555555555");
  EXPECT_EQ(entries(root_), (std::vector<std::string>{"owner-ipc.json", "owner.lock"}));
}

// Stops the machine right after the temporary file is created, before a
// byte is written: the file exists, and already only for its owner.
TEST_F(Discovery, TheTemporaryFileIsPrivateFromTheMomentItExists) {
  platform::FaultFileSystem faulty(platform::posix_file_system());
  faulty.reset();
  faulty.arm({.at = 4, .kind = platform::FaultFileSystem::FaultKind::crash});  // open, stat, create, write
  auto published = launcher_core::discovery::publish_discovery(faulty, root_, sample());
  ASSERT_FALSE(published);
  // Index 2 is the third operation; confirming it was the create shows that the crash at the
  // fourth landed after creation and before any content.
  ASSERT_EQ(faulty.operations().at(2).substr(0, 7), "create ");
  std::vector<std::string> temps;
  for (const auto& name : entries(root_)) {
    if (name.starts_with("owner-ipc.json.tmp.")) temps.push_back(name);
  }
  // Exactly one temporary file survives the crash. Its 0600 mode and zero size show it was private
  // from creation rather than chmodded after a write.
  ASSERT_EQ(temps.size(), 1u);
  EXPECT_EQ(fs::status(root_ + "/" + temps[0]).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::file_size(root_ + "/" + temps[0]), 0u);
}

TEST_F(Discovery, EveryFailedPublicationLeavesNoTemporaryFile) {
  // A record must exist beforehand so the root holds the same two entries whether the injected
  // fault makes publication fail or not.
  write_private(file(), kSampleText);
  platform::FaultFileSystem faulty(platform::posix_file_system());
  // Injects EIO at each of the first eight operations in turn. If the fault lands inside
  // publication it fails, and if it lands past the last operation it succeeds. Either way only the
  // record and the lock may remain, so any temporary file made before the fault must have been
  // removed. Failures must be CoreError::Io carrying the system text for EIO.
  for (std::size_t at = 1; at <= 8; ++at) {
    SCOPED_TRACE("EIO at operation " + std::to_string(at));
    faulty.reset();
    faulty.arm({.at = at, .kind = platform::FaultFileSystem::FaultKind::fail, .code = EIO});
    auto published =
        launcher_core::discovery::publish_discovery(faulty, root_, sample("22222222-2222-4333-8444-555555555555"));
    EXPECT_EQ(entries(root_), (std::vector<std::string>{"owner-ipc.json", "owner.lock"}));
    if (!published) {
      ASSERT_TRUE(published.error().is<CoreError::Io>());
      EXPECT_EQ(published.error(), CoreError(CoreError::Io{"Input/output error"}));
    }
  }
}

// Publication refuses a symlink at the record path with an Io error naming the path. It neither
// follows the link (the target keeps its text) nor replaces it, and the byte reader refuses the
// link at open.
TEST_F(Discovery, ALinkInPlaceOfTheFileIsRefusedAndLeftAlone) {
  write_private(tmp_ / "elsewhere.json", "untouched");
  fs::create_symlink(tmp_ / "elsewhere.json", file());
  auto published = launcher_core::discovery::publish_discovery(platform::posix_file_system(), root_, sample());
  ASSERT_FALSE(published);
  EXPECT_EQ(published.error(), CoreError(CoreError::Io{"symlink rejected for security at " + file()}));
  EXPECT_TRUE(fs::is_symlink(file()));
  EXPECT_EQ(read_text(tmp_ / "elsewhere.json"), "untouched");
  EXPECT_EQ(entries(root_), (std::vector<std::string>{"owner-ipc.json", "owner.lock"}));

  auto read = launcher_core::discovery::read_discovery_bytes(platform::posix_file_system(), root_);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), "open " + file() + ": is a symbolic link");
}

// Any group or other permission bit is refused, and the message prints the mode in octal. A FIFO
// is refused at open as not regular, and an absent file reports not_found instead of a generic
// error.
TEST_F(Discovery, TheReaderRefusesFilesOthersCouldHaveWrittenOrRead) {
  const struct {
    const char* label;
    fs::perms mode;
    std::string message;
  } cases[] = {
      {"group readable", fs::perms(0640), "read " + file() + ": mode 0640 lets group or others read or write"},
      {"others writable", fs::perms(0602), "read " + file() + ": mode 0602 lets group or others read or write"},
      {"world readable", fs::perms(0644), "read " + file() + ": mode 0644 lets group or others read or write"},
  };
  for (const auto& c : cases) {
    write_private(file(), kSampleText);
    fs::permissions(file(), c.mode);
    auto read = launcher_core::discovery::read_discovery_bytes(platform::posix_file_system(), root_);
    ASSERT_FALSE(read) << c.label;
    EXPECT_EQ(read.error().message(), c.message);
  }
  fs::remove(file());
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  auto fifo = launcher_core::discovery::read_discovery_bytes(platform::posix_file_system(), root_);
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().message(), "open " + file() + ": not a regular file");
  fs::remove(file());
  auto missing = launcher_core::discovery::read_discovery_bytes(platform::posix_file_system(), root_);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().not_found());
}

// Runs only as root, since giving the file to another uid needs chown rights. The message names
// both the file's owner and the effective uid.
TEST_F(Discovery, TheReaderRefusesAFileOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the file away";
  write_private(file(), kSampleText);
  ASSERT_EQ(::chown(file().c_str(), 65534, 65534), 0);
  auto read = launcher_core::discovery::read_discovery_bytes(platform::posix_file_system(), root_);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), "read " + file() + ": owned by user 65534, not by user 0");
}

// A record without protocol_version decodes as version 1, started_at may be negative, and unknown
// members, even nested ones, are ignored.
TEST(IpcInfoRecord, ReadingRules) {
  auto with = [](const std::string& members) { return "{" + members + "}"; };
  const std::string base =
      "\"endpoint\":\"tcp://127.0.0.1:1\",\"auth_token\":\"t\",\"pid\":7,\"started_at\":-5,"
      "\"flavor\":\"staff\",\"version\":\"0.1.28\",\"epoch\":\"e\"";
  auto absent = launcher_core::discovery::decode_ipc_info(with(base));
  ASSERT_TRUE(absent);
  EXPECT_EQ(absent->protocol_version, 1u);
  EXPECT_EQ(absent->started_at, -5);
  auto extra = launcher_core::discovery::decode_ipc_info(with(base + ",\"protocol_version\":2,\"extra\":[1,{}]"));
  ASSERT_TRUE(extra);
  EXPECT_EQ(extra->protocol_version, 2u);

  // Positions are 1-based and point at the last character of the offending text. In {"endpoint":1
  // the 1 is character 13; in the -1 case the 1 is character 24, and the ten digits of 4294967296
  // end at 32. That number is one past the u32 maximum, so pid is bounded at both ends. A missing
  // field is reported at the closing brace, column 80, and a repeated field is refused.
  const struct {
    std::string text;
    std::string message;
  } refused[] = {
      {with(base + ",\"pid\":8"), "duplicate field `pid` at line 1 column 126"},
      {with("\"auth_token\":\"t\",\"pid\":7,\"started_at\":1,\"flavor\":\"f\",\"version\":\"v\",\"epoch\":\"e\""),
       "missing field `endpoint` at line 1 column 80"},
      {"{\"endpoint\":1}", "invalid type: integer `1`, expected a string at line 1 column 13"},
      {with("\"endpoint\":\"x\",\"pid\":-1"), "invalid value: integer `-1`, expected u32 at line 1 column 24"},
      {with("\"endpoint\":\"x\",\"pid\":4294967296"),
       "invalid value: integer `4294967296`, expected u32 at line 1 column 32"},
  };
  for (const auto& c : refused) {
    auto read = launcher_core::discovery::decode_ipc_info(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error().display(), c.message) << c.text;
  }
}

// With no file the lookup yields nullopt. It also yields nullopt, not an error, for text that is
// not JSON, a non-object, or a non-string epoch, and it takes the epoch from an object that lacks
// every other field.
TEST_F(Discovery, EpochLookup) {
  EXPECT_EQ(launcher_core::discovery::read_discovery_epoch(platform::posix_file_system(), root_), std::nullopt);
  const struct {
    std::string text;
    std::optional<std::string> epoch;
  } cases[] = {
      {"not json", std::nullopt},
      {"{\"epoch\":5}", std::nullopt},
      {"[\"epoch\"]", std::nullopt},
      {"{\"epoch\":\"abc\"}", "abc"},
      {kSampleText, "0f8e2a3c-1b4d-4e5f-8a6b-7c8d9e0f1a2b"},
  };
  for (const auto& c : cases) {
    write_private(file(), c.text);
    EXPECT_EQ(launcher_core::discovery::read_discovery_epoch(platform::posix_file_system(), root_), c.epoch) << c.text;
  }
}

// The flag marks that removal was attempted. The first call deletes our record, and a second call
// with the same flag leaves a new record alone. A fresh flag facing a successor's epoch keeps the
// file yet still sets removed.
TEST_F(Discovery, RemovalHappensOnceAndNeverTakesASuccessorsRecord) {
  const std::string mine = "0f8e2a3c-1b4d-4e5f-8a6b-7c8d9e0f1a2b";
  ASSERT_TRUE(launcher_core::discovery::publish_discovery(platform::posix_file_system(), root_, sample(mine)));
  launcher_core::discovery::DiscoveryRemovedFlag flag;
  launcher_core::discovery::remove_discovery_file_once(platform::posix_file_system(), platform::system_random(), root_,
                                                       flag, mine);
  EXPECT_FALSE(fs::exists(file()));

  // A later publication survives a second call on the same flag.
  ASSERT_TRUE(launcher_core::discovery::publish_discovery(platform::posix_file_system(), root_, sample(mine)));
  launcher_core::discovery::remove_discovery_file_once(platform::posix_file_system(), platform::system_random(), root_,
                                                       flag, mine);
  EXPECT_TRUE(fs::exists(file()));

  // A successor's record is not ours to remove, and the attempt counts.
  ASSERT_TRUE(launcher_core::discovery::publish_discovery(platform::posix_file_system(), root_,
                                                          sample("99999999-2222-4333-8444-555555555555")));
  launcher_core::discovery::DiscoveryRemovedFlag fresh;
  launcher_core::discovery::remove_discovery_file_once(platform::posix_file_system(), platform::system_random(), root_,
                                                       fresh, mine);
  EXPECT_TRUE(fs::exists(file()));
  EXPECT_TRUE(fresh.removed.load());
}

// Whether the epoch matches or not, no extra entry may remain beside the record and the lock, and
// a kept record keeps its exact bytes.
TEST_F(Discovery, RemovalJudgesTheFileItRemovesAndLeavesNothingAside) {
  const std::string mine = "0f8e2a3c-1b4d-4e5f-8a6b-7c8d9e0f1a2b";
  const struct {
    std::string published_epoch;
    bool kept;
  } cases[] = {
      {mine, false},
      {"99999999-2222-4333-8444-555555555555", true},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(
        launcher_core::discovery::publish_discovery(platform::posix_file_system(), root_, sample(c.published_epoch)));
    // Captured before removal so that a kept record can be shown unchanged byte for byte.
    const std::string before = tamctl_test::read_text(file());
    launcher_core::discovery::DiscoveryRemovedFlag flag;
    launcher_core::discovery::remove_discovery_file_once(platform::posix_file_system(), platform::system_random(),
                                                         root_, flag, mine);
    EXPECT_EQ(fs::exists(file()), c.kept) << c.published_epoch;
    if (c.kept) {
      EXPECT_EQ(tamctl_test::read_text(file()), before);
    }
    std::vector<std::string> others;
    for (const auto& entry : fs::directory_iterator(root_)) {
      const std::string name = entry.path().filename().string();
      if (name != "owner-ipc.json" && name != "owner.lock") others.push_back(name);
    }
    EXPECT_EQ(others, std::vector<std::string>{}) << c.published_epoch;
  }
}

}  // namespace
