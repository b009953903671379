// A Linux install as its installer lays it out: the program in X/bin, the
// first launcher generation in X/generation (the same tamctl as the outer
// AppImage, its receipt beside it). The first owner start seeds the
// generation pointer and the owner runs from the AppImage; an AppImage that
// is not what its receipt says never serves.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "discovery/discovery_record.hpp"
#include "integration/owner_daemons.hpp"
#include "integration/run_binary.hpp"
#include "launcher_generations/launcher_generation_inventory.hpp"
#include "support/spawned_child.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using tamctl_test::owner_daemons_of;
using tamctl_test::read_text;
using tamctl_test::RunOptions;
using tamctl_test::RunResult;

std::string identity_of(const std::string& generation) {
  auto identity = launcher_core::launcher_generations::generation_inventory_identity(
      platform::posix_file_system(), generation, launcher_core::catalog::OsName::linux);
  EXPECT_TRUE(identity) << identity.error().display();
  return identity.value_or("");
}

std::string receipt(const std::string& identity) {
  return fmt::format(R"({{"version":"0.9.0","target":"tamsel-launcher-v1","os":"linux","arch":"x86_64",)"
                     R"("build_identity":"{}"}})",
                     identity);
}

std::string mismatch(const std::string& artifact, const std::string& expected, const std::string& found) {
  return fmt::format(R"({{"error":"VerificationMismatch","details":{{"operation_id":"self-update","artifact":"{}",)"
                     R"("expected":"{}","found":"{}"}}}})"
                     "\n",
                     artifact, expected, found);
}

class LinuxInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    x_ = fs::canonical(dir_.path()).string() + "/x";
    root_ = dir_ / "root";
    fs::create_directories(x_ + "/bin");
    fs::create_directories(generation());
    fs::copy_file(TAMCTL_BINARY, appimage());
    // The program the user starts is the same build; a second name of the
    // file serves as well as a copy.
    std::error_code linked;
    fs::create_hard_link(TAMCTL_BINARY, program(), linked);
    if (linked) fs::copy_file(TAMCTL_BINARY, program());
    identity_ = identity_of(generation());
    std::ofstream(generation() + "/build-identity.json") << receipt(identity_);
  }
  void TearDown() override { tamctl_test::stop_owner_daemons(root_); }

  std::string generation() const { return x_ + "/generation"; }
  std::string appimage() const { return generation() + "/tamctl.AppImage"; }
  std::string program() const { return x_ + "/bin/tamctl"; }

  RunResult run(const std::vector<std::string>& args, const std::string& program) const {
    RunOptions options;
    options.program = program;
    return tamctl_test::run_tamctl(args, options);
  }
  // A daemon in the foreground that must not serve: bounded, so that one
  // that serves fails the test (exit 124) instead of hanging it.
  RunResult run_refused_daemon(const std::string& program) const {
    RunOptions options;
    options.program = "/usr/bin/timeout";
    return tamctl_test::run_tamctl({"20", program, "--root", root_, "--daemon"}, options);
  }
  // The pointer the seed writes: the generation as both slots.
  std::string seeded_pointer() const {
    const std::string slot =
        fmt::format(R"({{"generation_path":"{}","build_identity":"{}"}})", generation(), identity_);
    return fmt::format(R"({{"schema":1,"active":{},"last_known_good":{}}})", slot, slot);
  }
  // The program the serving owner runs, from its discovery record.
  std::string owner_executable() const {
    auto info = launcher_core::discovery::read_discovery(platform::posix_file_system(), root_);
    if (!info) return "no owner";
    std::error_code ec;
    return fs::read_symlink("/proc/" + std::to_string(info->pid) + "/exe", ec).string();
  }
  void stop_owner() {
    tamctl_test::stop_owner_daemons(root_);
    fs::remove(root_ + "/owner-ipc.json");
  }
  // One byte of the AppImage changed, the receipt left as it was.
  void change_one_byte() {
    std::string bytes = read_text(appimage());
    ASSERT_FALSE(bytes.empty());
    bytes.back() = static_cast<char>(bytes.back() ^ 1);
    std::ofstream out(appimage(), std::ios::binary | std::ios::trunc);
    out << bytes;
    out.close();
    ASSERT_TRUE(out) << "cannot write " << appimage();
  }

  tamctl_test::TempDir dir_;
  std::string x_;
  std::string root_;
  std::string identity_;
};

TEST_F(LinuxInstall, TheFirstStartSeedsTheGenerationAndTheOwnerRunsFromTheAppImage) {
  auto first = run({"--root", root_, "list_games"}, program());
  EXPECT_EQ(first.exit_code, 0) << first.err;
  EXPECT_TRUE(first.out.starts_with(R"({"games":[)")) << first.out;
  EXPECT_EQ(read_text(root_ + "/current-generation.json"), seeded_pointer());
  EXPECT_EQ(owner_executable(), appimage());
  const auto owners = owner_daemons_of(root_);
  ASSERT_EQ(owners.size(), 1u);
  const std::string nul(1, '\0');
  EXPECT_EQ(read_text("/proc/" + std::to_string(owners[0]) + "/cmdline"),
            appimage() + nul + "--owner-daemon" + nul + "--root" + nul + root_ + nul);

  // The next start finds the pointer and seeds nothing again.
  struct stat before {};
  ASSERT_EQ(::stat((root_ + "/current-generation.json").c_str(), &before), 0);
  stop_owner();
  auto second = run({"--root", root_, "list_games"}, program());
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(second.out, first.out);
  struct stat after {};
  ASSERT_EQ(::stat((root_ + "/current-generation.json").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(read_text(root_ + "/current-generation.json"), seeded_pointer());
  EXPECT_EQ(owner_executable(), appimage());
}

TEST_F(LinuxInstall, AnAppImageChangedByOneByteIsNeverSeeded) {
  change_one_byte();
  auto daemon = run_refused_daemon(program());
  EXPECT_EQ(daemon.exit_code, 1);
  EXPECT_EQ(daemon.err, mismatch("generation receipt build identity", identity_of(generation()), identity_));
  EXPECT_FALSE(fs::exists(root_ + "/current-generation.json"));

  // The client says why at once: the owner it started refused the
  // generation before it served.
  auto client = run({"--root", root_, "list_games"}, program());
  EXPECT_EQ(client.exit_code, 1);
  EXPECT_EQ(tamctl_test::without_times_and_pids(client.err),
            tamctl_test::failed_start(
                root_, "present", mismatch("generation receipt build identity", identity_of(generation()), identity_)));
  EXPECT_TRUE(owner_daemons_of(root_).empty());
  EXPECT_FALSE(fs::exists(root_ + "/owner-ipc.json"));
}

TEST_F(LinuxInstall, AnAppImageChangedByOneByteAfterTheSeedNeverServes) {
  ASSERT_EQ(run({"--root", root_, "list_games"}, program()).exit_code, 0);
  stop_owner();
  change_one_byte();

  // The AppImage in the foreground: refused before it serves. The start-up
  // recovery checks the active generation before the self-check does, so
  // whichever runs first refuses it.
  auto daemon = run_refused_daemon(appimage());
  EXPECT_EQ(daemon.exit_code, 1);
  const std::string self_check = mismatch("generation inventory identity", identity_, identity_of(generation()));
  const std::string recovery =
      R"({"error":"InvalidArgument","details":{"command":"apply_self_update","message":"active generation fails )"
      R"(verification; installer repair is required"}})"
      "\n";
  EXPECT_TRUE(daemon.err == self_check || daemon.err == recovery) << daemon.err;

  // The owner the client starts refuses the changed generation before it
  // serves, and the client says so at once.
  auto client = run({"--root", root_, "list_games"}, program());
  EXPECT_EQ(client.exit_code, 1);
  EXPECT_EQ(tamctl_test::without_times_and_pids(client.err), tamctl_test::failed_start(root_, "present", recovery));
  EXPECT_TRUE(tamctl_test::eventually([&] { return owner_daemons_of(root_).empty(); }));
  EXPECT_FALSE(fs::exists(root_ + "/owner-ipc.json"));
  EXPECT_EQ(read_text(root_ + "/current-generation.json"), seeded_pointer());
}

// A program that is no installation (the build tree's) seeds nothing and
// serves as it is.
TEST(BuildTreeProgram, SeedsNothing) {
  tamctl_test::TempDir root;
  auto r = tamctl_test::run_tamctl({"--root", root.path(), "list_games"});
  tamctl_test::stop_owner_daemons(root.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(fs::exists(root / "current-generation.json"));
}

}  // namespace
