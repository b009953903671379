/*
 * Tests loading, reading and persisting the trust store file, using either the real POSIX file
 * system or a wrapper around it that records operations and can inject faults. The read tests
 * cover an absent store, the byte limit, malformed or unknown-schema input, links and FIFOs, and
 * the default and written forms. The persist tests check that a store is written through a
 * temporary file, that unchanged bytes are not rewritten, and that an occupied temporary name is
 * refused. They also check that a fault at any step leaves the old file and no temporary, and that
 * a raised floor survives a simulated power cut. Each test works in its own temporary directory,
 * and entries() lists that directory to show nothing extra was left behind.
 */
#include "trust/trust_store_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "catalog/deployment.hpp"
#include "platform/clock.hpp"
#include "platform/testing/fault_file_system.hpp"
#include "support/temp_dir.hpp"

namespace lt = launcher_core::trust;
namespace fs = std::filesystem;
using tamctl_test::read_text;
using tamctl_test::TempDir;

namespace {

// The hex public key of the dev-test root from the deployment catalog; every anchor in this file
// that is meant to be valid uses it.
const std::string kKey(launcher_core::catalog::deployment::kDevTestRootPublicKeyHex);
// A version-1 anchor with key id root-01 in the JSON form the store reads and writes, reused both
// as a whole store's anchor and as a retired anchor.
const std::string kAnchor = "{\"version\":1,\"key_id\":\"root-01\",\"public_key_hex\":\"" + kKey + "\"}";
// The smallest store that loads, with only schema and anchor; DefaultsAndTheWrittenForm shows
// every other field then takes its empty or zero default.
const std::string kMinimal = "{\"schema\":1,\"anchor\":" + kAnchor + "}";

// Truncates any existing file, so each call leaves exactly `bytes` at the path.
void write_file(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Sorted so that checks against a one-element list do not depend on directory order; a leftover
// temporary file would appear here as a second name.
std::vector<std::string> entries(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Collapses success and failure into one string, so a single EXPECT_EQ checks both the outcome and
// the exact displayed message.
std::string failure(const lt::TrustResult<lt::PersistedTrustStore>& r) {
  return r ? "ok" : lt::trust_error_display(r.error());
}

// Writes the bytes under the store's fixed file name and parses them with trust_store_read_file,
// which takes the full file path rather than the data root that trust_store_load takes.
lt::TrustResult<lt::PersistedTrustStore> read_store(const TempDir& root, const std::string& bytes) {
  write_file(root / "trust-store.json", bytes);
  return lt::trust_store_read_file(platform::posix_file_system(), root / "trust-store.json");
}

// A missing file and a missing directory both yield no-trust-anchor, and the load neither writes a
// file nor creates the directory.
TEST(TrustStoreLoad, AMissingStoreTrustsNothingAndCreatesNothing) {
  TempDir root;
  auto& real = platform::posix_file_system();
  const auto loaded = lt::trust_store_load(real, root.path());
  ASSERT_FALSE(loaded);
  EXPECT_EQ(lt::trust_error_reason_code(loaded.error()), "no-trust-anchor");
  EXPECT_TRUE(entries(root).empty());
  const auto no_dir = lt::trust_store_load(real, root / "absent");
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(lt::trust_error_reason_code(no_dir.error()), "no-trust-anchor");
  EXPECT_FALSE(fs::exists(root / "absent"));
}

TEST(TrustStoreLoad, TheSizeBoundHoldsAtItsEdge) {
  TempDir root;
  // Trailing whitespace pads a valid store to the size under test.
  const std::string at_limit = kMinimal + std::string(lt::kTrustStoreByteLimit - kMinimal.size(), ' ');
  // at_limit is exactly kTrustStoreByteLimit bytes long, and the store it pads still parses.
  EXPECT_EQ(failure(read_store(root, at_limit)), "ok");
  // One more space makes 65537 bytes, one over the 65536 limit, and the message reports both
  // numbers.
  EXPECT_EQ(failure(read_store(root, at_limit + " ")),
            "trust store unavailable: trust store of 65537 bytes exceeds the 65536 byte limit");
}

TEST(TrustStoreLoad, RefusesWhatIsNotOneValidStore) {
  const std::string corrupt = "trust store unavailable: trust store is corrupt or has an unknown schema";
  const std::string upper_anchor =
      "{\"version\":1,\"key_id\":\"root-01\",\"public_key_hex\":\"" + std::string(64, 'A') + "\"}";
  const std::string small_order_anchor =
      "{\"version\":1,\"key_id\":\"root-01\",\"public_key_hex\":\"01" + std::string(62, '0') + "\"}";
  // In order, the cases are: empty input, trailing garbage, an unknown key, a string schema, a
  // repeated schema key, a missing anchor, and an authority holding only a null signing_key, all
  // of which are corrupt. Then schemas 2 and 0 get their own message, a key of 64 upper-case
  // digits and the small_order key are invalid anchors, and two accepted forms follow.
  const struct {
    std::string bytes;
    std::string expected;
  } cases[] = {
      {"", corrupt},
      {kMinimal + "x", corrupt},
      {"{\"schema\":1,\"anchor\":" + kAnchor + ",\"extra\":1}", corrupt},
      {"{\"schema\":\"1\",\"anchor\":" + kAnchor + "}", corrupt},
      {"{\"schema\":1,\"schema\":1,\"anchor\":" + kAnchor + "}", corrupt},
      {"{\"schema\":1}", corrupt},
      {"{\"schema\":1,\"anchor\":" + kAnchor + ",\"news_authorities\":{\"g/public\":{\"signing_key\":null}}}", corrupt},
      {"{\"schema\":2,\"anchor\":" + kAnchor + "}",
       "trust store unavailable: trust store has an unknown schema version"},
      {"{\"schema\":0,\"anchor\":" + kAnchor + "}",
       "trust store unavailable: trust store has an unknown schema version"},
      {"{\"schema\":1,\"anchor\":" + upper_anchor + "}", "trust store unavailable: trust store anchor is invalid"},
      {"{\"schema\":1,\"anchor\":" + small_order_anchor + "}",
       "trust store unavailable: trust store anchor is invalid"},
      // Retired anchors are carried, not validated.
      {"{\"schema\":1,\"anchor\":" + kAnchor + ",\"retired_anchors\":[" + upper_anchor + "]}", "ok"},
      {"[1," + kAnchor + "]", "ok"},
  };
  // Each case gets a new directory, so no file from an earlier case can affect the next;
  // SCOPED_TRACE prints the input bytes on failure.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    TempDir root;
    EXPECT_EQ(failure(read_store(root, c.bytes)), c.expected);
  }
}

// A link or a FIFO in the store's place is refused without being followed
// or opened, so the load neither reads elsewhere nor hangs.
TEST(TrustStoreLoad, NeverFollowsALinkOrOpensAFifo) {
  TempDir root;
  write_file(root / "elsewhere.json", kMinimal);
  fs::create_symlink(root / "elsewhere.json", root / "trust-store.json");
  auto& real = platform::posix_file_system();
  // The link points at a valid store, so a refusal here can only come from the link itself; only
  // the message prefix is checked because the OS error text follows it.
  auto linked = lt::trust_store_load(real, root.path());
  ASSERT_FALSE(linked);
  EXPECT_TRUE(lt::trust_error_display(linked.error()).starts_with("trust store unavailable: trust store read failed: "))
      << lt::trust_error_display(linked.error());

  TempDir fifo_root;
  // The FIFO must be created, or the test would pass without covering anything; a load that opened
  // it for reading could block with no writer.
  ASSERT_EQ(::mkfifo((fifo_root / "trust-store.json").c_str(), 0600), 0);
  auto fifo = lt::trust_store_load(real, fifo_root.path());
  ASSERT_FALSE(fifo);
  EXPECT_EQ(lt::trust_error_reason_code(fifo.error()), "trust-store-unavailable");
}

TEST(TrustStoreLoad, DefaultsAndTheWrittenForm) {
  TempDir root;
  write_file(root / "trust-store.json", kMinimal);
  auto loaded = lt::trust_store_load(platform::posix_file_system(), root.path());
  ASSERT_TRUE(loaded) << lt::trust_error_display(loaded.error());
  // The loaded path is the data root joined with the fixed file name trust-store.json.
  EXPECT_EQ(loaded->path, root / "trust-store.json");
  // The minimal file loads equal to a freshly created store with the same anchor, so absent fields
  // and new-store defaults agree.
  EXPECT_EQ(loaded->store, lt::trust_store_new(lt::TrustAnchor{1, "root-01", kKey}));
  // The written form keeps a fixed key order and writes every field, even empty maps and lists and
  // a zero catalog floor.
  EXPECT_EQ(lt::serialize_persisted_trust_store(loaded->store),
            "{\"schema\":1,\"anchor\":" + kAnchor +
                ",\"catalog_sequence_floor\":0,\"manifest_floors\":{},\"launcher_floors\":{},\"transitions\":[],"
                "\"retired_anchors\":[],\"news_authorities\":{}}");

  // A later repeated map key wins; an authority without a key writes null.
  auto read = read_store(root, "{\"schema\":1,\"anchor\":" + kAnchor +
                                   ",\"manifest_floors\":{\"g/live\":3,\"g/live\":9},"
                                   "\"news_authorities\":{\"g/public\":{\"epoch\":2,\"anchor_version\":1}}}");
  ASSERT_TRUE(read) << failure(read);
  // The two g/live entries give 3 and then 9, and the later one wins.
  EXPECT_EQ(read->manifest_floors.at("g/live"), 9u);
  EXPECT_FALSE(read->news_authorities.at("g/public").signing_key);
  EXPECT_EQ(lt::serialize_news_authority(read->news_authorities.at("g/public")),
            "{\"epoch\":2,\"signing_key\":null,\"anchor_version\":1}");
}

// Differs from kMinimal by a g/live manifest floor of 12 and a keyless g/public authority at epoch
// 4 with anchor version 1, so persisting it over kMinimal changes the file.
lt::PersistedTrustStore raised_store() {
  auto store = lt::trust_store_new(lt::TrustAnchor{1, "root-01", kKey});
  store.manifest_floors["g/live"] = 12;
  store.news_authorities["g/public"] = lt::NewsAuthority{4, std::nullopt, 1};
  return store;
}

TEST(TrustStorePersist, WritesTheStoreAndReadsBackTheSame) {
  TempDir root;
  write_file(root / "trust-store.json", kMinimal);
  auto& real = platform::posix_file_system();
  const auto store = raised_store();
  // The clock is passed because the temporary file's name is derived from it.
  ASSERT_TRUE(lt::trust_store_persist(real, store, root / "trust-store.json", platform::system_clock()));
  EXPECT_EQ(read_text(root / "trust-store.json"), lt::serialize_persisted_trust_store(store));
  EXPECT_EQ(lt::trust_store_read_file(real, root / "trust-store.json"), store);
  // Only the store file remains, so the temporary used for the write was renamed into place rather
  // than left behind.
  EXPECT_EQ(entries(root), std::vector<std::string>{"trust-store.json"});
}

TEST(TrustStorePersist, UnchangedBytesAreNotWrittenAgain) {
  TempDir root;
  const auto store = raised_store();
  write_file(root / "trust-store.json", lt::serialize_persisted_trust_store(store));
  // Backdating the file by a day means any rewrite, even with identical bytes, would show as a
  // changed modification time.
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24);
  fs::last_write_time(root / "trust-store.json", old_time);
  // With no fault armed, the wrapper only passes calls through and records each operation's name.
  platform::FaultFileSystem watched(platform::posix_file_system());
  ASSERT_TRUE(lt::trust_store_persist(watched, store, root / "trust-store.json", platform::system_clock()));
  EXPECT_EQ(fs::last_write_time(root / "trust-store.json"), old_time);
  // None of the recorded operations creates, writes, syncs or renames anything, so persist stopped
  // after reading and comparing the existing bytes.
  for (const auto& op : watched.operations()) {
    EXPECT_FALSE(op.starts_with("create") || op.starts_with("write") || op.starts_with("fsync") ||
                 op.starts_with("rename"))
        << op;
  }
}

TEST(TrustStorePersist, AnOccupiedTemporaryNameOrAMissingDirectoryFailsToStage) {
  TempDir root;
  write_file(root / "trust-store.json", kMinimal);
  platform::ManualClock clock;
  // With a manual clock the temporary name is predictable, which lets the test create a file under
  // that name before persist runs.
  const std::string temp = lt::trust_temp_file_name(root / "trust-store.json", clock);
  EXPECT_TRUE(temp.starts_with(root / "trust-store.json.tmp."));
  EXPECT_TRUE(temp.ends_with("-1700000000000000000"));
  // Occupying the temporary name forces the staging step to fail, because persist does not
  // overwrite an existing file there.
  write_file(temp, "someone else's");
  auto& real = platform::posix_file_system();
  const auto occupied = lt::trust_store_persist(real, raised_store(), root / "trust-store.json", clock);
  ASSERT_FALSE(occupied);
  EXPECT_TRUE(
      lt::trust_error_display(occupied.error()).starts_with("trust store unavailable: trust store stage failed: "))
      << lt::trust_error_display(occupied.error());
  EXPECT_EQ(read_text(root / "trust-store.json"), kMinimal);
  // The file under the temporary name is not ours to remove.
  EXPECT_EQ(read_text(temp), "someone else's");

  // The parent directory does not exist, so staging fails there too, and persist does not create
  // the directory.
  const auto no_dir =
      lt::trust_store_persist(real, raised_store(), root / "absent/trust-store.json", platform::system_clock());
  ASSERT_FALSE(no_dir);
  EXPECT_TRUE(
      lt::trust_error_display(no_dir.error()).starts_with("trust store unavailable: trust store stage failed: "));
  EXPECT_FALSE(fs::exists(root / "absent"));
}

// Every operation of a persist failed in turn: the persist either succeeds
// (a failed comparison read only means writing) or reports the step, and
// the old file is intact with no temporary file left beside it.
TEST(TrustStorePersist, AFailureAtAnyStepLeavesTheOldFileAndNoTemporary) {
  const auto store = raised_store();
  std::vector<std::string> ops;
  {
    TempDir root;
    write_file(root / "trust-store.json", kMinimal);
    platform::FaultFileSystem counting(platform::posix_file_system());
    ASSERT_TRUE(lt::trust_store_persist(counting, store, root / "trust-store.json", platform::system_clock()));
    ops = counting.operations();
  }
  const std::size_t steps = ops.size();
  ASSERT_GT(steps, 5u);
  ASSERT_TRUE(ops.back().starts_with("fsync dir ")) << ops.back();
  std::vector<std::string> seen;
  // Positions are 1-based operation indexes; each one is tried once as an outright failure and
  // once as a short write, both with EIO.
  for (std::size_t at = 1; at <= steps; ++at) {
    for (const auto kind :
         {platform::FaultFileSystem::FaultKind::fail, platform::FaultFileSystem::FaultKind::short_write}) {
      SCOPED_TRACE(at);
      TempDir root;
      write_file(root / "trust-store.json", kMinimal);
      platform::FaultFileSystem faulty(platform::posix_file_system());
      faulty.arm({at, kind, EIO});
      const auto result = lt::trust_store_persist(faulty, store, root / "trust-store.json", platform::system_clock());
      // Whatever the outcome, only the store file remains, so every failing path removes its own
      // temporary.
      EXPECT_EQ(entries(root), std::vector<std::string>{"trust-store.json"});
      if (result) {
        EXPECT_EQ(read_text(root / "trust-store.json"), lt::serialize_persisted_trust_store(store));
        continue;
      }
      // Only the directory sync comes after the rename: the new store is in
      // place, though not known to be durable.
      const bool renamed = ops[at - 1].starts_with("fsync dir ");
      EXPECT_EQ(read_text(root / "trust-store.json"), renamed ? lt::serialize_persisted_trust_store(store) : kMinimal);
      const std::string shown = lt::trust_error_display(result.error());
      // The step is the display text before " failed: "; for example, "trust store unavailable:
      // trust store commit failed: ..." gives "trust store unavailable: trust store commit".
      const std::string step = shown.substr(0, shown.find(" failed: "));
      seen.push_back(step);
    }
  }
  // Across all fault positions, at least one fault must have been reported at each of stage, file
  // sync and commit.
  for (const char* step :
       {"trust store unavailable: trust store stage", "trust store unavailable: trust store file sync",
        "trust store unavailable: trust store commit"}) {
    EXPECT_NE(std::find(seen.begin(), seen.end(), step), seen.end()) << step;
  }
}

// A power cut right after a persist that raised a floor: the changes to
// the data root that were never synced are lost, and the raised floor is
// what remains. Without the directory sync the old store, and with it the
// old floor that lets an older signed manifest back in, could return.
TEST(TrustStorePersist, ARaisedFloorSurvivesAPowerCut) {
  TempDir root;
  auto store = raised_store();
  // The file on disk already holds the store with floor 12; only the in-memory copy is raised to
  // 13 before persisting.
  write_file(root / "trust-store.json", lt::serialize_persisted_trust_store(store));
  store.manifest_floors["g/live"] = 13;
  platform::FaultFileSystem faulty(platform::posix_file_system());
  ASSERT_TRUE(lt::trust_store_persist(faulty, store, root / "trust-store.json", platform::system_clock()));
  ASSERT_TRUE(faulty.simulate_power_loss());
  // The reread goes through the plain POSIX file system, after the wrapper has discarded whatever
  // was never synced.
  auto survived = lt::trust_store_read_file(platform::posix_file_system(), root / "trust-store.json");
  ASSERT_TRUE(survived) << lt::trust_error_display(survived.error());
  EXPECT_EQ(survived->manifest_floors.at("g/live"), 13u);
  EXPECT_EQ(entries(root), std::vector<std::string>{"trust-store.json"});
}

}  // namespace
