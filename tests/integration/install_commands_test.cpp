// install_update, verify_files and cancel_operation end to end: a manifest
// signed at test time with the openssl command is installed by the real
// binary in dev mode from an overlay directory while a subscriber watches,
// then verified, asked to cancel too late, and installed again (nothing to
// do). Downloads over HTTP and cancels that land are the handler tests'.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "crypto/sha256.hpp"
#include "integration/owner_daemons.hpp"
#include "integration/run_binary.hpp"
#include "openssl_signer.hpp"
#include "support/installed_channel.hpp"
#include "support/spawned_child.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tamctl_test::read_line;
using tamctl_test::run_tamctl;
using tamctl_test::TamctlProcess;

const std::vector<tamctl_test::FixtureFile> kRelease = {
    {"client.jar", "the client"}, {"lib/a.jar", std::string(200'000, 'a')}, {"lib/b.jar", "b"}};

class InstallCommands : public ::testing::Test {
 protected:
  ~InstallCommands() override { tamctl_test::stop_owner_daemons(root_.path()); }

  // The signed manifest of `files`; its digest.
  std::string write_manifest(const std::vector<tamctl_test::FixtureFile>& files, std::uint64_t sequence = 7,
                             const std::string& channel = "live") {
    tamctl_test::ManifestShape shape;
    shape.key_id = std::string(catalog_test::kFixtureKeyId);
    const std::string text = tamctl_test::fixture_manifest("tamsel", channel, sequence, files, shape);
    std::ofstream(files_ / "manifest.json", std::ios::binary) << text;
    std::ofstream(files_ / "manifest.json.sig", std::ios::binary)
        << signer_.sidecar(launcher_core::catalog::SigningRole::manifest, text);
    return launcher_core::crypto::sha256_hex(text);
  }
  std::vector<std::string> install_args(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--dev",        "--root",
                                     root_.path(),   "install_update",
                                     "--game",       "tamsel",
                                     "--channel",    "live",
                                     "--manifest",   files_ / "manifest.json",
                                     "--key-id",     std::string(catalog_test::kFixtureKeyId),
                                     "--public-key", signer_.public_key_hex()};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  void write_overlay(const std::string& dir, const std::vector<tamctl_test::FixtureFile>& files) {
    for (const auto& file : files) {
      const fs::path path = files_ / (dir + "/live/" + file.name);
      fs::create_directories(path.parent_path());
      std::ofstream(path, std::ios::binary) << file.bytes;
    }
  }
  static std::string installed(const std::string& digest, int generation, std::size_t files) {
    return R"({"installed":")" + digest + R"(","generation":)" + std::to_string(generation) + R"(,"verified_files":)" +
           std::to_string(files) + "}\n";
  }

  // A release whose install takes long enough to be caught in the act:
  // the commit reuses what staging hashed, so placing a few large files
  // takes no time a kill could land in; a folder sync for each of many
  // folders keeps the commit going.
  static std::vector<tamctl_test::FixtureFile> slow_release() {
    std::vector<tamctl_test::FixtureFile> release;
    for (char part = 'a'; part < 'i'; ++part) {
      release.push_back({std::string("lib/part-") + part + ".jar", std::string(std::size_t{8} << 20, part)});
    }
    for (int folder = 0; folder < 300; ++folder) {
      release.push_back({"natives/" + std::to_string(folder) + "/lib.so", std::to_string(folder)});
    }
    return release;
  }

  tamctl_test::TempDir root_;
  tamctl_test::TempDir files_;
  catalog_test::OpensslSigner signer_;
};

TEST_F(InstallCommands, AnOverlayReleaseInstallsWithProgressVerifiesAndIsThenUpToDate) {
  write_overlay("overlay", kRelease);
  const std::string digest = write_manifest(kRelease);
  const std::vector<std::string> overlay = {"--artifact-dir", files_ / "overlay", "--operation-id", "op-1"};

  // The owner must run before anyone subscribes.
  ASSERT_EQ(run_tamctl({"--dev", "--root", root_.path(), "get_settings"}).exit_code, 0);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  TamctlProcess subscriber({"--dev", "--root", root_.path(), "subscribe"}, TamctlProcess::Streams{fds[1], -1});
  ::close(fds[1]);
  std::string pending;
  ASSERT_FALSE(read_line(fds[0], pending).empty()) << "subscribe printed no acknowledgement";

  auto first = run_tamctl(install_args(overlay));
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.out, installed(digest, 1, kRelease.size()));
  const std::string placed = root_ / ("installs/tamsel/live/versions/" + digest + "/1/lib/a.jar");
  EXPECT_EQ(tamctl_test::read_text(placed), kRelease[1].bytes);
  EXPECT_TRUE(fs::is_empty(root_ / "installs/tamsel/live/staging"));

  std::vector<std::string> events;
  for (std::string line = read_line(fds[0], pending); !line.empty(); line = read_line(fds[0], pending)) {
    events.push_back(line);
    if (line.find("UpdateInstalled") != std::string::npos) break;
  }
  ::close(fds[0]);
  ASSERT_FALSE(events.empty());
  EXPECT_NE(
      events.back().find(R"("operation_id":"op-1","game":"tamsel","channel":"live","version":"7","generation":1)"),
      std::string::npos)
      << events.back();
  std::size_t total = 0;
  for (const auto& file : kRelease) total += file.bytes.size();
  const std::string whole =
      R"("overall_bytes_downloaded":)" + std::to_string(total) + R"(,"overall_total_bytes":)" + std::to_string(total);
  bool saw_whole = false;
  for (const auto& event : events) {
    saw_whole =
        saw_whole || (event.find("DownloadProgress") != std::string::npos && event.find(whole) != std::string::npos);
  }
  EXPECT_TRUE(saw_whole) << events.size() << " events, the last: " << events.back();

  auto verified = run_tamctl({"--root", root_.path(), "verify_files", "--game", "tamsel", "--channel", "live"});
  ASSERT_EQ(verified.exit_code, 0) << verified.err;
  EXPECT_EQ(verified.out, R"({"game":"tamsel","channel":"live","valid":true,"checked_files":3,"corrupt_files":[]})"
                          "\n");

  const struct {
    const char* id;
    std::string answer;
  } cancels[] = {
      {"op-1", R"({"cancelled":false,"operation_id":"op-1","message":"operation already committed",)"
               R"("committed":{"instance_id":"op-1","game":"tamsel","version_generation":1}})"
               "\n"},
      {"op-unknown", R"({"cancelled":false,"operation_id":"op-unknown","message":"no such operation",)"
                     R"("committed":null})"
                     "\n"},
  };
  for (const auto& c : cancels) {
    auto cancel = run_tamctl({"--root", root_.path(), "cancel_operation", "--operation-id", c.id});
    ASSERT_EQ(cancel.exit_code, 0) << cancel.err;
    EXPECT_EQ(cancel.out, c.answer);
  }

  fs::remove_all(files_ / "overlay");  // nothing may be read again
  auto again = run_tamctl(install_args({"--artifact-dir", files_ / "overlay"}));
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out, "{\"up_to_date\":true}\n");
}

// What a user sees of an install that cannot go through: the error line on
// standard error with exit code 1, nothing left in staging, the installed
// generation still active, and no operation left to cancel.
TEST_F(InstallCommands, AFailedInstallPrintsItsErrorAndLeavesTheInstalledGenerationActive) {
  write_overlay("overlay", kRelease);
  write_manifest(kRelease);
  auto first = run_tamctl(install_args({"--artifact-dir", files_ / "overlay"}));
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const fs::path channel = root_ / "installs/tamsel/live";
  const std::string activation = tamctl_test::read_text(channel / "activation.json");

  // A new file makes the next release download something: the files that
  // generation 1 holds are taken from it.
  std::vector<tamctl_test::FixtureFile> next = kRelease;
  next.push_back({"lib/c.jar", "the new file"});
  std::vector<tamctl_test::FixtureFile> tampered = next;
  tampered.back().bytes = "the NEW file";
  const std::string url = "https://releases.tamselgames.com/live/lib/c.jar";
  const struct {
    const char* label;
    std::vector<tamctl_test::FixtureFile> overlay;
    const char* channel;
    const char* id;
    std::string error;
  } cases[] = {
      {"a tampered file", tampered, "live", "op-tampered",
       R"({"error":"VerificationMismatch","details":{"operation_id":"op-tampered","artifact":"lib/c.jar","expected":"size=12/sha256=)" +
           launcher_core::crypto::sha256_hex(next.back().bytes) + R"(","found":"size=12/sha256=)" +
           launcher_core::crypto::sha256_hex(tampered.back().bytes) + R"("}})"},
      {"a missing file", kRelease, "live", "op-missing",
       R"({"error":"NotFound","details":{"entity":"overlay-artifact","id":")" + url +
           R"(: No such file or directory"}})"},
      // The verification target is the requested channel, so trust
      // verification refuses the manifest before anything else looks at it.
      {"a manifest of another channel", next, "beta", "op-beta",
       R"x({"error":"InvalidArgument","details":{"command":"install_update",)x"
       R"x("message":"fixture manifest rejected (wrong-target)"}})x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(files_ / "next");
    write_overlay("next", c.overlay);
    write_manifest(next, 8, c.channel);
    // Each case has an id of its own: the owner answers a repeated id with
    // the same parameters by replaying its first answer.
    auto failed = run_tamctl(install_args({"--artifact-dir", files_ / "next", "--operation-id", c.id}));
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(failed.err, c.error + "\n");
    EXPECT_TRUE(fs::is_empty(channel / "staging"));
    EXPECT_EQ(tamctl_test::read_text(channel / "activation.json"), activation);
    auto cancel = run_tamctl({"--root", root_.path(), "cancel_operation", "--operation-id", c.id});
    EXPECT_EQ(cancel.out, std::string(R"({"cancelled":false,"operation_id":")") + c.id +
                              R"(","message":"no such operation","committed":null})"
                              "\n");
  }
  auto verified = run_tamctl({"--root", root_.path(), "verify_files", "--game", "tamsel", "--channel", "live"});
  EXPECT_EQ(verified.out, R"({"game":"tamsel","channel":"live","valid":true,"checked_files":3,"corrupt_files":[]})"
                          "\n");
}

// A file or folder named on the command line that cannot be read: the
// error names it, whichever command took it, so a mistyped path is seen as
// one; a file's read failure keeps the command's own words (callers match
// them) and names the file inside them, before the system's text.
TEST_F(InstallCommands, AFileOrFolderThatCannotBeReadIsNamedInTheCommandsOwnWords) {
  // One artifact, so the one an overlay is asked for first is known.
  const std::vector<tamctl_test::FixtureFile> one = {kRelease.front()};
  write_manifest(one);
  const std::string manifest = files_ / "manifest.json";
  const std::string gone = files_ / "gone";
  const std::string home = files_ / ".tamselopenplay";
  fs::create_directory(home);
  const std::string absent = ": No such file or directory";
  auto io = [](const std::string& text) { return R"({"error":"Io","details":")" + text + "\"}\n"; };
  auto install_from = [&](const std::string& path) {
    std::vector<std::string> args = install_args();
    *std::find(args.begin(), args.end(), manifest) = path;
    return args;
  };
  const struct {
    const char* label;
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {"install_update --manifest", install_from(gone + "/manifest.json"),
       io("fixture manifest read failed: " + gone + "/manifest.json" + absent)},
      {"install_update --manifest-sig", install_args({"--manifest-sig", gone + "/manifest.json.sig"}),
       io("fixture sidecar read failed: " + gone + "/manifest.json.sig" + absent)},
      {"install_update --artifact-dir", install_args({"--artifact-dir", gone}),
       R"({"error":"NotFound","details":{"entity":"overlay-artifact","id":")"
       "https://releases.tamselgames.com/live/client.jar: " +
           gone + absent + "\"}}\n"},
      {"migrate_existing --home",
       {"--dev", "--root", root_.path(), "migrate_existing", "--home", gone + "/.tamselopenplay", "--manifest",
        manifest, "--key-id", std::string(catalog_test::kFixtureKeyId), "--public-key", signer_.public_key_hex()},
       io("migration source root unopenable (" + gone + "/.tamselopenplay): canonicalize " + gone + absent)},
      {"migrate_existing --manifest",
       {"--dev", "--root", root_.path(), "migrate_existing", "--home", home, "--manifest", gone + "/manifest.json"},
       io("fixture manifest read failed: " + gone + "/manifest.json" + absent)},
      {"fetch_news --feed",
       {"--dev", "--root", root_.path(), "fetch_news", "--game", "tamsel", "--feed", gone + "/feed.json"},
       io("fixture feed read failed: " + gone + "/feed.json" + absent)},
      {"dev.verify_manifest",
       {"--dev", "--root", root_.path(), "dev.verify_manifest", gone + "/manifest.json", gone + "/manifest.json.sig"},
       io(gone + "/manifest.json" + absent)},
      {"dev.validate_catalog",
       {"--dev", "--root", root_.path(), "dev.validate_catalog", gone + "/catalog.json"},
       io(gone + "/catalog.json" + absent)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = run_tamctl(c.args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.error);
  }
}

// Whether every thread of process `pid` has stopped (or ended).
bool all_threads_stopped(int pid) {
  std::error_code ignored;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored)) {
    const std::string stat = tamctl_test::read_text(task.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) continue;
    if (std::string_view("TtZX").find(stat[close + 2]) == std::string_view::npos) return false;
  }
  return true;
}

// Looks at what process `pid` has done while it stands still: stops it,
// and leaves it stopped when `reached` holds, else lets it go on. A look
// while it runs would race it: on a busy machine it can go on past the
// point it was seen at before the test acts on what it saw.
bool reached_while_stopped(int pid, const std::function<bool()>& reached) {
  ::kill(pid, SIGSTOP);
  tamctl_test::eventually([pid] { return all_threads_stopped(pid); });
  if (reached()) return true;
  ::kill(pid, SIGCONT);
  return false;
}

// An install killed together with its owner, while it stages and while
// its commit places the generation: the next owner's start reclaims what
// it left, and what earlier interrupted installs left (a link among it
// removed, never followed), and the retry installs generation 1.
TEST_F(InstallCommands, WhatAnInstallKilledWithItsOwnerLeftGoesAtTheNextStartAndTheRetryGoesThrough) {
  const auto release = slow_release();
  write_overlay("overlay", release);
  const std::string digest = write_manifest(release);
  const fs::path channel = root_ / "installs/tamsel/live";
  const fs::path placed = channel / ("versions/" + digest + "/1");
  const std::string stale_digest(64, 'e');
  fs::create_directories(files_ / "outside");
  std::ofstream(files_ / "outside/keep") << "outside";

  const struct {
    const char* label;
    const char* operation_id;
    std::function<bool()> reached;
  } kills[] = {
      {"while it stages", "op-staging",
       [&] { return fs::exists(channel / "staging/op-staging") && !fs::is_empty(channel / "staging/op-staging"); }},
      {"while its commit places the generation", "op-commit", [&] { return fs::exists(placed); }},
  };
  for (const auto& kill : kills) {
    SCOPED_TRACE(kill.label);
    ASSERT_EQ(run_tamctl({"--dev", "--root", root_.path(), "get_settings"}).exit_code, 0);
    // What earlier interrupted installs left.
    for (const std::string& left :
         {std::string("staging/op-old/lib/x.jar.part"), "versions/" + stale_digest + "/4/a.jar",
          "completion-" + stale_digest + "-4.json"}) {
      fs::create_directories((channel / left).parent_path());
      std::ofstream(channel / left) << "left";
    }
    fs::create_directory_symlink(files_ / "outside", channel / "staging/op-old/escape");

    const auto owners = tamctl_test::owner_daemons_of(root_.path());
    ASSERT_EQ(owners.size(), 1u);
    TamctlProcess install(install_args({"--artifact-dir", files_ / "overlay", "--operation-id", kill.operation_id}),
                          TamctlProcess::Streams{});
    ASSERT_TRUE(tamctl_test::eventually([&] { return reached_while_stopped(owners[0], kill.reached); }, 60s));
    ::kill(owners[0], SIGKILL);
    ASSERT_TRUE(tamctl_test::eventually([&] { return tamctl_test::owner_daemons_of(root_.path()).empty(); }));
    EXPECT_NE(install.wait(), 0);
    EXPECT_FALSE(fs::exists(channel / "activation.json")) << "killed too late: the install went through";
    EXPECT_TRUE(fs::exists(channel / "staging" / kill.operation_id) || fs::exists(placed));

    ASSERT_EQ(run_tamctl({"--dev", "--root", root_.path(), "get_settings"}).exit_code, 0);
    EXPECT_TRUE(fs::is_empty(channel / "staging"));
    EXPECT_FALSE(fs::exists(channel / "versions" / digest));
    EXPECT_FALSE(fs::exists(channel / "versions" / stale_digest));
    EXPECT_FALSE(fs::exists(channel / ("completion-" + stale_digest + "-4.json")));
    EXPECT_EQ(tamctl_test::read_text(files_ / "outside/keep"), "outside");
  }

  auto retried = run_tamctl(install_args({"--artifact-dir", files_ / "overlay", "--operation-id", "op-retry"}));
  ASSERT_EQ(retried.exit_code, 0) << retried.err;
  EXPECT_EQ(retried.out, installed(digest, 1, release.size()));
  EXPECT_TRUE(fs::is_empty(channel / "staging"));
}

// Ctrl-C at a client whose install runs in the owner: the client says
// that the install goes on there and how to cancel it, and ends as the
// signal ends it, as it always did; the owner finishes the install, and the
// command the client named reaches that operation.
TEST_F(InstallCommands, AnInterruptedClientSaysTheInstallGoesOnAndHowToCancelIt) {
  const auto release = slow_release();
  write_overlay("overlay", release);
  const std::string digest = write_manifest(release);
  const fs::path channel = root_ / "installs/tamsel/live";
  ASSERT_EQ(run_tamctl({"--dev", "--root", root_.path(), "get_settings"}).exit_code, 0);
  const auto owners = tamctl_test::owner_daemons_of(root_.path());
  ASSERT_EQ(owners.size(), 1u);

  int err[2];
  ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
  TamctlProcess install(install_args({"--artifact-dir", files_ / "overlay", "--operation-id", "op-interrupted"}),
                        TamctlProcess::Streams{-1, err[1]});
  ::close(err[1]);
  ASSERT_TRUE(tamctl_test::eventually(
      [&] {
        return fs::exists(channel / "staging/op-interrupted") && !fs::is_empty(channel / "staging/op-interrupted");
      },
      60s));
  // Held still, the owner cannot answer before the client is interrupted.
  ::kill(owners[0], SIGSTOP);
  ::kill(install.pid(), SIGINT);
  EXPECT_EQ(install.wait(), -1);
  EXPECT_EQ(install.signal(), SIGINT);
  ::kill(owners[0], SIGCONT);
  const std::string said = tamctl_test::read_streams(-1, err[0]).err;
  EXPECT_EQ(said, "interrupted: install_update goes on in the owner; to cancel it, run: tamctl --root " + root_.path() +
                      " cancel_operation --operation-id op-interrupted\n");

  ASSERT_TRUE(tamctl_test::eventually([&] { return fs::exists(channel / "activation.json"); }, 60s));
  auto cancel = run_tamctl({"--root", root_.path(), "cancel_operation", "--operation-id", "op-interrupted"});
  EXPECT_EQ(cancel.out, R"({"cancelled":false,"operation_id":"op-interrupted","message":"operation already committed",)"
                        R"("committed":{"instance_id":"op-interrupted","game":"tamsel","version_generation":1}})"
                        "\n");
  EXPECT_EQ(tamctl_test::read_text(channel / ("versions/" + digest + "/1/lib/part-a.jar")), release[0].bytes);
}

}  // namespace
