/*
 * Tests java_snapshot_create. It copies the files a launch manifest lists, from a game generation
 * and a Java runtime, into snapshots/<id> under a root, then makes them read-only while keeping
 * execute bits. It refuses a hash mismatch, a java outside a runtime bin dir or a link that turns
 * up mid-way, and leaves nothing behind. snapshot_remove and snapshots_prune_orphans are checked
 * not to follow links and not to stop at a directory they cannot list. FaultFileSystem wraps the
 * POSIX file system to log operations and inject failures.
 */
#include "launch/java_snapshot.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "generation_fixture.hpp"
#include "platform/testing/fault_file_system.hpp"

namespace launcher_core::launch {
namespace {

namespace fs = std::filesystem;
using launch_test::Generation;

unsigned mode_of(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  // lstat reports a link itself. 07777 keeps the permission, setuid, setgid and sticky bits and
  // drops the file type.
  return st.st_mode & 07777;
}

class JavaSnapshotTest : public ::testing::Test {
 protected:
  JavaSnapshotTest() {
    generation_.add("client.jar", "client bytes");
    generation_.add("lib/dep.jar", "dep bytes");
    runtime_.add("bin/java", "#!java");
    runtime_.add("lib/jspawnhelper", "helper");
    runtime_.add("lib/modules", "modules");
    // Written to disk but left out of the runtime inventory, so it must not be copied.
    runtime_.write("legal/NOTICE", "not in the inventory");
    fs::permissions(runtime_.dir() + "/bin/java", fs::perms(0755));
    fs::permissions(runtime_.dir() + "/lib/jspawnhelper", fs::perms(0755));
    // The runtime inventory mirrors what add recorded: name, hash and size.
    for (const auto& a : runtime_.artifacts()) manifest_.runtime.files.push_back({a.name, a.sha256, a.size});
    manifest_.artifacts = generation_.artifacts();
  }

  SnapshotInputs inputs(const std::string& id, platform::FileSystem& files = platform::posix_file_system()) {
    // Positional fields: file system, snapshot root, manifest, generation dir, the runtime's
    // bin/java, false, the snapshot id, and op-1, the operation named in errors.
    return {files, root_.path(), manifest_, generation_.dir(), runtime_.dir() + "/bin/java", false, id, "op-1"};
  }
  std::string failure(const SnapshotInputs& in) {
    auto made = java_snapshot_create(in);
    return made ? std::string("created") : made.error().display();
  }

  tamctl_test::TempDir root_;
  tamctl_test::TempDir sources_;
  Generation generation_{sources_ / "gen"};
  Generation runtime_{sources_ / "runtime"};
  LaunchManifest manifest_;
};

TEST_F(JavaSnapshotTest, CopiesWhatTheManifestListsReadOnlyKeepingExecuteBits) {
  auto made = java_snapshot_create(inputs("inst-a"));
  ASSERT_TRUE(made) << made.error().display();
  const std::string root = root_ / "snapshots/inst-a";
  EXPECT_EQ(made->game_dir, root + "/gen");
  EXPECT_EQ(made->java_path, root + "/rt/bin/java");
  EXPECT_EQ(tamctl_test::read_text(root + "/gen/lib/dep.jar"), "dep bytes");
  EXPECT_EQ(tamctl_test::read_text(root + "/rt/bin/java"), "#!java");
  EXPECT_FALSE(fs::exists(root + "/rt/legal"));
  // Clearing 0222 means no one may write. java and jspawnhelper keep owner execute, modules has
  // neither write nor execute, and the snapshot root itself is not writable.
  EXPECT_EQ(mode_of(root + "/rt/bin/java") & 0222, 0u);
  EXPECT_NE(mode_of(root + "/rt/bin/java") & 0100, 0u);
  EXPECT_NE(mode_of(root + "/rt/lib/jspawnhelper") & 0100, 0u);
  EXPECT_EQ(mode_of(root + "/rt/lib/modules") & 0333, 0u);
  EXPECT_EQ(mode_of(root) & 0222, 0u);
  // artifacts()[0] is bin/java, the first runtime file added.
  EXPECT_TRUE(java_binary_pin(platform::posix_file_system(), made->java_path, runtime_.artifacts()[0].sha256, "op-1"));

  snapshot_remove(platform::posix_file_system(), root_.path(), "inst-a");
  EXPECT_FALSE(fs::exists(root));
  // Removing an id that has no snapshot returns without failing the test.
  snapshot_remove(platform::posix_file_system(), root_.path(), "inst-none");
}

TEST_F(JavaSnapshotTest, RefusalsLeaveNoSnapshotBehind) {
  // Index 2 is lib/modules, the third runtime file added.
  const std::string modules_sha = runtime_.artifacts()[2].sha256;
  const struct {
    const char* name;
    std::function<void(SnapshotInputs&)> change;
    std::string expected;
  } cases[] = {
      {"runtime file changed after install", [&](SnapshotInputs&) { runtime_.write("lib/modules", "MODULES"); },
       "verification mismatch for 'runtime:lib/modules' in 'op-1': expected size=7/sha256=" + modules_sha +
           ", found size=7/sha256=" + crypto::sha256_hex("MODULES")},
      {"java outside a bin dir", [&](SnapshotInputs& in) { in.java_path = runtime_.dir() + "/lib/jspawnhelper"; },
       "io error: runtime java is not under a runtime entry bin dir"},
      {"java under Bin", [&](SnapshotInputs& in) { in.java_path = runtime_.dir() + "/Bin/java"; },
       "io error: runtime java is not under a runtime entry bin dir"},
      {"java replaced by a file of its size", [&](SnapshotInputs&) { runtime_.write("bin/java", "#!evil"); },
       "verification mismatch for 'runtime:bin/java' in 'op-1': expected size=6/sha256=" +
           crypto::sha256_hex("#!java") + ", found size=6/sha256=" + crypto::sha256_hex("#!evil")},
  };
  // The size-matched replacements still fail, so the check compares hashes and not only sizes. Bin
  // differs from bin only in case, and it is refused.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SnapshotInputs in = inputs("inst-b");
    c.change(in);
    EXPECT_EQ(failure(in), c.expected);
    EXPECT_FALSE(fs::exists(root_ / "snapshots/inst-b"));
    // Both runtime files are restored so the next case starts from the installed state.
    runtime_.write("lib/modules", "modules");
    runtime_.write("bin/java", "#!java");
  }
}

// A read of a file being copied that a signal interrupts is read again, not
// taken for a file that cannot be read.
TEST_F(JavaSnapshotTest, AnInterruptedReadOfACopiedFileIsReadAgain) {
  platform::FaultFileSystem faulty(platform::posix_file_system());
  ASSERT_EQ(failure(inputs("inst-c", faulty)), "created");
  const auto operations = faulty.operations();
  const auto first_read = std::find_if(operations.begin(), operations.end(), [](const std::string& op) {
    return op.starts_with("read ") && op.ends_with("/client.jar");
  });
  ASSERT_NE(first_read, operations.end());

  faulty.reset();
  // The clean run's log gives the position of the first read of client.jar, and the fault fails
  // the call counted there with EINTR. This relies on the second run making the same calls in the
  // same order.
  faulty.arm({static_cast<std::size_t>(first_read - operations.begin()) + 1, platform::FaultFileSystem::FaultKind::fail,
              EINTR});
  EXPECT_EQ(failure(inputs("inst-d", faulty)), "created");
  EXPECT_EQ(tamctl_test::read_text(root_ / "snapshots/inst-d/gen/client.jar"), "client bytes");
}

TEST_F(JavaSnapshotTest, SystemJavaCopiesNoRuntimeAndAnEmptyBundleHasNothingToMark) {
  SnapshotInputs in = inputs("inst-c");
  in.system_java = true;
  in.java_path = "/usr/bin/java";
  auto made = java_snapshot_create(in);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->java_path, "/usr/bin/java");
  // With system java the given path is used as is, and no rt tree is made.
  EXPECT_FALSE(fs::exists(root_ / "snapshots/inst-c/rt"));

  manifest_.artifacts.clear();
  SnapshotInputs empty = inputs("inst-d");
  empty.system_java = true;
  // rfind from position 0 matches only at the start, so this checks the message prefix.
  EXPECT_EQ(failure(empty).rfind("io error: snapshot chmod failed: ", 0), 0u) << failure(empty);
}

TEST_F(JavaSnapshotTest, RemovalNeverFollowsAPlantedLinkAndPruneKeepsOnlyTheNamed) {
  for (const char* id : {"inst-keep", "inst-orphan"}) ASSERT_TRUE(java_snapshot_create(inputs(id)));
  const std::string outside = sources_ / "outside";
  fs::create_directories(outside);
  std::ofstream(outside + "/precious") << "keep me";
  // outside is read-only, so a removal that followed the link into it would show in precious or in
  // its mode.
  fs::permissions(outside, fs::perms(0500));
  const std::string orphan = root_ / "snapshots/inst-orphan";
  // The orphan was left read-only by create, and it is opened up here so the link can be planted
  // inside it.
  fs::permissions(orphan, fs::perms(0700));
  fs::create_directory_symlink(outside, orphan + "/link");
  // A plain file among the snapshots, which prune must leave in place.
  std::ofstream(root_ / "snapshots/stray-file") << "x";

  snapshots_prune_orphans(platform::posix_file_system(), root_.path(), {"inst-keep"});
  EXPECT_TRUE(fs::exists(root_ / "snapshots/inst-keep/gen/client.jar"));
  EXPECT_FALSE(fs::exists(orphan));
  EXPECT_TRUE(fs::exists(root_ / "snapshots/stray-file"));
  EXPECT_EQ(tamctl_test::read_text(outside + "/precious"), "keep me");
  EXPECT_EQ(mode_of(outside), 0500u);
  // Write is given back so the temp dir can be removed.
  fs::permissions(outside, fs::perms(0700));
  snapshot_remove(platform::posix_file_system(), root_.path(), "inst-keep");
}

// A link that turns up in a snapshot before it is made read-only refuses
// the launch, and no snapshot is left behind.
TEST_F(JavaSnapshotTest, ALinkFoundWhileMarkingRefusesTheSnapshot) {
  platform::FaultFileSystem faulty(platform::posix_file_system());
  const std::string root = root_ / "snapshots/inst-link";
  // The hook runs before the chmod calls, planting a link after the copy but before marking.
  faulty.before("chmod ", [&] { fs::create_symlink("client.jar", root + "/gen/lib/alias"); });
  EXPECT_EQ(failure(inputs("inst-link", faulty)), "io error: symlink in snapshot");
  // symlink_status is used, so a leftover link at root would also count as existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root)));
}

// The removal gives every directory it can reach its bits back, passing
// over one it cannot list ("rt" is met after "gen" and walked first).
TEST_F(JavaSnapshotTest, RemovalGoesOnPastADirectoryItCannotList) {
  ASSERT_TRUE(java_snapshot_create(inputs("inst-e")));
  const std::string root = root_ / "snapshots/inst-e";
  platform::FaultFileSystem faulty(platform::posix_file_system());
  faulty.fail_always("list " + root + "/rt");
  snapshot_remove(faulty, root_.path(), "inst-e");
  const auto operations = faulty.operations();
  // gen/lib still got its chmod even though rt, walked first, could not be listed.
  EXPECT_NE(std::find(operations.begin(), operations.end(), "chmod " + root + "/gen/lib"), operations.end());
  // A second pass without faults removes the rt tree the faulty pass could not list.
  snapshot_remove(platform::posix_file_system(), root_.path(), "inst-e");
  EXPECT_FALSE(fs::exists(root));
}

TEST(JavaFileCheck, AFileThroughLinksPassesADirectoryDoesNot) {
  tamctl_test::TempDir dir;
  std::ofstream(dir / "java") << "x";
  fs::create_symlink(dir / "java", dir / "link");
  auto& files = platform::posix_file_system();
  // A link to a regular file passes, while a directory and a missing path fail with the same
  // message.
  EXPECT_TRUE(java_file_check(files, dir / "link"));
  EXPECT_EQ(java_file_check(files, dir.path()).error().display(), "io error: java is not a file: " + dir.path());
  EXPECT_EQ(java_file_check(files, dir / "missing").error().display(),
            "io error: java is not a file: " + (dir / "missing"));
}

}  // namespace
}  // namespace launcher_core::launch
