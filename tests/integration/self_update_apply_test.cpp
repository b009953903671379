// self_update_check and apply_self_update through the real binary, on a
// Linux install seeded from its own generation (X/generation, version
// 0.9.0) and against a loopback origin serving live/launcher/manifest.json
// signed with the development test root, which an owner in dev mode
// verifies against. The payload comes from an overlay directory: a signed
// release names the public release host. A check writes nothing but the
// checker state; a refused apply writes no journal and leaves the pointer;
// a good payload is placed, sealed and handed over to: the new generation
// serves in the old owner's place, and an entry point that never proves
// itself is rolled back while the owner serves on. A hand-off interrupted
// by a kill is settled by the next owner start: the parent killed while
// probing, the new generation killed between its commit and its
// finalization; and a start during a hand-off yields to the holder.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "crypto/sha256.hpp"
#include "discovery/discovery_record.hpp"
#include "integration/owner_daemons.hpp"
#include "integration/run_binary.hpp"
#include "launcher_generations/archive_writer.hpp"
#include "launcher_generations/launcher_generation_fixture.hpp"
#include "openssl_signer.hpp"
#include "selfupdate_records/record_store.hpp"
#include "selfupdate_staging/launcher_release_fixture.hpp"
#include "support/http_test_server.hpp"
#include "support/spawned_child.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace sr = launcher_core::selfupdate_records;
using launcher_core::catalog::SigningRole;
using tamctl_test::read_text;
using tamctl_test::RunResult;

constexpr std::string_view kDevRoot = "tamsel-dev-test-root-01";
constexpr std::string_view kPayloadPath = "/live/launcher/linux/tamctl-0.9.1.tar.gz";

// The hand-off's windows, as a percentage of the owner's own, for the owner
// a test starts:
//  - half where a hand-off must go through: the new generation, a sanitized
//    build on a machine that may be busy with other work, must start, verify
//    itself and ping inside the probe window, 7.5 s at half where a loaded
//    sanitized start took up to 4 s. Each window ends as soon as what it
//    waits for happens; only the new generation's proof must hold for a
//    fixed time, 7.5 s at half;
//  - the owner's own where the test acts while the hand-off waits;
//  - a tenth where the test is about a window that runs out, or where no
//    hand-off runs.
const std::string kHalfTheWindows = "50";
const std::string kOwnersWindows = "100";
const std::string kATenthOfTheWindows = "10";

std::string dev_root_seed() {
  std::string seed = read_text(std::string(TAMCTL_TEST_DATA) + "/dev-keys/" + std::string(kDevRoot) + ".seed");
  while (!seed.empty() && (seed.back() == '\n' || seed.back() == '\r')) seed.pop_back();
  return seed;
}

// A launcher generation of this build's tamctl at `dir`: the AppImage under
// `appimage`, a note that tells two generations of one build apart, and a
// receipt of `version` naming the identity the library computes.
std::string make_tamctl_generation(const std::string& dir, const std::string& appimage, const std::string& version,
                                   const std::string& note) {
  fs::create_directories(dir);
  fs::copy_file(TAMCTL_BINARY, dir + "/" + appimage);
  fs::permissions(dir + "/" + appimage, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                            fs::perms::others_read | fs::perms::others_exec);
  if (!note.empty()) generation_test::write_file(dir + "/note.txt", note);
  const std::string identity = generation_test::identity_of(dir);
  generation_test::write_file(dir + "/build-identity.json", generation_test::receipt_text(version, identity));
  return identity;
}

std::string failure(const std::string& kind, const std::string& details) {
  return fmt::format(R"({{"error":"{}","details":{}}})", kind, details) + "\n";
}

std::string refusal(const std::string& message) {
  return failure("InvalidArgument", fmt::format(R"({{"command":"apply_self_update","message":"{}"}})", message));
}

std::string mismatch(const std::string& artifact, const std::string& expected, const std::string& found) {
  return failure("VerificationMismatch",
                 fmt::format(R"({{"operation_id":"self-update","artifact":"{}","expected":"{}","found":"{}"}})",
                             artifact, expected, found));
}

class SelfUpdateOrigin : public ::testing::Test {
 protected:
  void SetUp() override {
    x_ = fs::canonical(dir_.path()).string() + "/x";
    root_ = fs::canonical(dir_.path()).string() + "/root";
    fs::create_directories(x_ + "/bin");
    fs::copy_file(TAMCTL_BINARY, x_ + "/bin/tamctl");
    source_identity_ = make_tamctl_generation(x_ + "/generation", "tamctl.AppImage", "0.9.0", "");
    release_.key_id = kDevRoot;
    release_.version = "0.9.1";
    release_.sequence = 5;
    release_.platforms[0].url = "https://releases.tamselgames.com" + std::string(kPayloadPath);
    release_.platforms[0].build_identity = std::string(64, 'a');
  }
  void TearDown() override { tamctl_test::stop_owner_daemons(root_); }

  // Serves the release as it stands, signed by the development test root
  // (or by `signer` under the root's key id).
  void publish(const catalog_test::OpensslSigner* signer = nullptr) {
    const std::string text = release_.json();
    server_.route("/live/launcher/manifest.json", {.body = text});
    server_.route("/live/launcher/manifest.json.sig",
                  {.body = (signer ? *signer : dev_root_).sidecar(SigningRole::launcher, text, kDevRoot)});
  }
  // `payload` in the overlay at the release's payload path, declared by the
  // release.
  void offer(const std::string& payload) {
    generation_test::write_file(overlay() + std::string(kPayloadPath), payload);
    release_.platforms[0].sha256 = launcher_core::crypto::sha256_hex(payload);
    release_.platforms[0].size = payload.size();
  }

  [[nodiscard]] std::string overlay() const { return dir_ / "overlay"; }
  [[nodiscard]] std::string pointer() const { return read_text(root_ + "/current-generation.json"); }
  [[nodiscard]] std::vector<std::string> names(const std::string& dir) const {
    std::vector<std::string> all;
    if (!fs::exists(dir)) return all;
    for (const auto& e : fs::directory_iterator(dir)) all.push_back(e.path().filename());
    std::sort(all.begin(), all.end());
    return all;
  }

  // How `X/bin/tamctl --dev --root R <args...>` runs: the owner it starts
  // hands over at `percent` of the hand-off's windows.
  [[nodiscard]] tamctl_test::RunOptions x_options(const std::string& percent = kATenthOfTheWindows) const {
    tamctl_test::RunOptions options;
    options.program = x_ + "/bin/tamctl";
    options.env["TAMSEL_DEV_HANDOFF_WINDOWS_PERCENT"] = percent;
    return options;
  }
  [[nodiscard]] std::vector<std::string> x_args(std::vector<std::string> args) const {
    args.insert(args.begin(), {"--dev", "--root", root_});
    return args;
  }
  RunResult run(std::vector<std::string> args, const std::string& percent = kATenthOfTheWindows) const {
    return tamctl_test::run_tamctl(x_args(std::move(args)), x_options(percent));
  }
  RunResult check() const { return run({"self_update_check", "--origin", server_.origin()}); }
  [[nodiscard]] std::vector<std::string> apply_args() const {
    return {"apply_self_update", "--origin", server_.origin(), "--artifact-dir", overlay()};
  }
  RunResult apply() const { return run(apply_args()); }
  // The apply's client in the background, while the test watches the
  // hand-off.
  [[nodiscard]] std::unique_ptr<tamctl_test::TamctlProcess> apply_in_background() const {
    return std::make_unique<tamctl_test::TamctlProcess>(x_args(apply_args()), tamctl_test::TamctlProcess::Streams{},
                                                        x_options());
  }
  // `target` packed as the release's payload and offered under its identity.
  void pack_and_offer(const std::string& target, const std::string& identity) {
    tamctl_test::run_for_output({"tar", "--sort=name", "--owner=0", "--group=0", "--use-compress-program=gzip -1", "-C",
                                 target, "-cf", dir_ / "target.tar.gz", "."});
    offer(read_text(dir_ / "target.tar.gz"));
    release_.platforms[0].build_identity = identity;
    publish();
  }
  // The discovery record of the owner that serves now.
  [[nodiscard]] std::optional<launcher_core::discovery::IpcInfo> owner() const {
    auto info = launcher_core::discovery::read_discovery(platform::posix_file_system(), root_);
    if (!info) return std::nullopt;
    return *info;
  }
  [[nodiscard]] bool journal_finalized() const {
    auto journal = sr::journal_read(platform::posix_file_system(), sr::SelfUpdateLayout::of_root(root_), 0);
    return journal && *journal && (*journal)->state == "activation_complete" && !(*journal)->child_pid;
  }
  // Gone, or a zombie its adopter has not reaped yet.
  static bool ended(int pid) {
    const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return stat.empty() || (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z');
  }

  // This tamctl again as the next generation (0.9.1) offered, and the seed
  // served by an owner that hands over at `percent` of the windows: that
  // owner's record.
  [[nodiscard]] std::optional<launcher_core::discovery::IpcInfo> offer_the_next_generation(const std::string& percent) {
    const std::string target = dir_ / "target";
    pack_and_offer(target, make_tamctl_generation(target, "tamctl-0.9.1.AppImage", "0.9.1", "0.9.1"));
    seed(percent);
    return owner();
  }
  // The journal as it is now; none when there is none or it cannot be read.
  [[nodiscard]] std::optional<sr::SelfUpdateJournal> journal() const {
    auto read = sr::journal_read(platform::posix_file_system(), sr::SelfUpdateLayout::of_root(root_), 0);
    if (!read || !*read) return std::nullopt;
    return **read;
  }
  // Waits (on real time) for the journal to say `state` with a child bound.
  [[nodiscard]] std::optional<sr::SelfUpdateJournal> bound_in(const std::string& state) const {
    std::optional<sr::SelfUpdateJournal> seen;
    tamctl_test::eventually([&] {
      seen = journal();
      return seen && seen->state == state && seen->child_pid;
    });
    if (!seen || seen->state != state || !seen->child_pid) return std::nullopt;
    return seen;
  }
  // `tamctl --root R --daemon`, as a user starts an owner.
  [[nodiscard]] RunResult start_owner() const {
    return tamctl_test::run_tamctl({"--root", root_, "--daemon"}, x_options());
  }
  // The owner on record once it is the source generation relaunched (its
  // AppImage running); none when none is within the wait for real processes.
  [[nodiscard]] std::optional<launcher_core::discovery::IpcInfo> source_owner() const {
    std::optional<launcher_core::discovery::IpcInfo> serving;
    const bool found = tamctl_test::eventually([&] {
      serving = owner();
      std::error_code ec;
      return serving && fs::read_symlink("/proc/" + std::to_string(serving->pid) + "/exe", ec).string() ==
                            x_ + "/generation/tamctl.AppImage";
    });
    if (!found) return std::nullopt;
    return serving;
  }
  // The next start of an owner rolls the operation back for `reason` and
  // relaunches the source generation, which serves a client: its record.
  [[nodiscard]] std::optional<launcher_core::discovery::IpcInfo> next_start_rolls_back(
      const std::string& reason) const {
    auto started = start_owner();
    EXPECT_EQ(started.exit_code, 0) << started.err;
    EXPECT_EQ(started.err,
              fmt::format("owner relaunched as selected generation '{}/generation/tamctl.AppImage' (0.9.0)\n", x_));
    const auto rolled = journal();
    EXPECT_TRUE(rolled && rolled->state == "rolled_back" && rolled->failure_reason == reason)
        << (rolled ? rolled->state + " " + rolled->failure_reason.value_or("") : "no journal");
    const auto serving = source_owner();
    if (!serving) return std::nullopt;
    auto listed = run({"list_games"});
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_EQ(owner()->pid, serving->pid);
    return serving;
  }
  static void kill_now(std::uint64_t pid) {
    ::kill(static_cast<int>(pid), SIGKILL);
    tamctl_test::eventually([&] { return ended(static_cast<int>(pid)); });
  }

  // The seed: the first start writes the pointer on the generation beside
  // the program, and the owner serves from its AppImage, handing over at
  // `percent` of the windows. The owner is started as a client starts it
  // (`--daemon --root R --dev`) and awaited here, so that the client's own
  // readiness wait does not race a busy machine while a sanitized owner
  // hashes its large AppImage; the client then meets an owner that serves.
  void seed(const std::string& percent = kATenthOfTheWindows) {
    auto started = tamctl_test::run_tamctl({"--daemon", "--root", root_, "--dev"}, x_options(percent));
    ASSERT_EQ(started.exit_code, 0) << started.err;
    ASSERT_TRUE(fs::exists(root_ + "/current-generation.json"));
    ASSERT_TRUE(source_owner());
    auto listed = run({"list_games"}, percent);
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
  }

  tamctl_test::TempDir dir_;
  std::string x_;
  std::string root_;
  std::string source_identity_;
  test_support::HttpTestServer server_;
  catalog_test::OpensslSigner dev_root_{dev_root_seed()};
  release_test::LauncherRelease release_;
};

TEST(SelfUpdateWithoutGeneration, BothCommandsSkipADevelopmentRun) {
  tamctl_test::TempDir root;
  auto check = tamctl_test::run_tamctl({"--dev", "--root", root.path(), "self_update_check"});
  auto apply = tamctl_test::run_tamctl({"--dev", "--root", root.path(), "apply_self_update"});
  tamctl_test::stop_owner_daemons(root.path());
  EXPECT_EQ(check.exit_code, 0) << check.err;
  EXPECT_EQ(check.out,
            R"({"state":"skipped-dev-run","current_version":"0.1.28","candidate_version":null,"release_notes":null})"
            "\n");
  EXPECT_EQ(apply.exit_code, 0) << apply.err;
  EXPECT_EQ(apply.out, R"({"state":"skipped-dev-run","restart_required":false})"
                       "\n");
  EXPECT_FALSE(fs::exists(root / "current-generation.json"));
  EXPECT_FALSE(fs::exists(root / "self-update-journal.json"));
}

TEST_F(SelfUpdateOrigin, TheCheckAnswersWhatTheSignedReleaseOffers) {
  seed();
  const std::vector<std::string> before = names(root_);
  const std::string failed =
      R"({"state":"check-failed","current_version":"0.9.0","candidate_version":null,"release_notes":null})"
      "\n";
  const std::string up_to_date =
      R"({"state":"up-to-date","current_version":"0.9.0","candidate_version":null,"release_notes":null,)"
      R"("enrolled":true})"
      "\n";
  catalog_test::OpensslSigner stranger;
  const struct {
    const char* what;
    std::function<void()> serve;
    std::string answer;
  } cases[] = {
      {"another build of a newer version", [&] { publish(); },
       R"({"state":"update-available","current_version":"0.9.0","candidate_version":"0.9.1","release_notes":null,)"
       R"("enrolled":true,"required":false})"
       "\n"},
      {"a required update for a machine not enrolled",
       [&] {
         release_.rollout_fraction = 0.0;
         release_.minimum_version = "0.1.29";
         publish();
       },
       R"({"state":"update-available","current_version":"0.9.0","candidate_version":"0.9.1","release_notes":null,)"
       R"("enrolled":false,"required":true})"
       "\n"},
      {"the running build",
       [&] {
         release_.platforms[0].build_identity = source_identity_;
         publish();
       },
       up_to_date},
      {"an older release of another build",
       [&] {
         release_.version = "0.8.0";
         publish();
       },
       up_to_date},
      {"a bad signature",
       [&] {
         publish();
         server_.route("/live/launcher/manifest.json.sig",
                       {.body = dev_root_.sidecar(SigningRole::launcher, release_.json() + " ", kDevRoot)});
       },
       failed},
      {"another key under the root's id", [&] { publish(&stranger); }, failed},
      {"a release without a linux bundle",
       [&] {
         release_.platforms[0].os = "windows";
         publish();
       },
       failed},
      {"an origin that serves nothing", [&] { server_.route("/live/launcher/manifest.json", {.status = 404}); },
       failed},
  };
  const release_test::LauncherRelease original = release_;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    release_ = original;
    c.serve();
    auto checked = check();
    EXPECT_EQ(checked.exit_code, 0) << checked.err;
    EXPECT_EQ(checked.out, c.answer);
  }

  // An origin nobody listens on.
  auto unreachable = run({"self_update_check", "--origin", "http://127.0.0.1:9"});
  EXPECT_EQ(unreachable.exit_code, 0) << unreachable.err;
  EXPECT_EQ(unreachable.out, failed);

  // Nothing but the checker's state came of the checks. The owner's own
  // scheduled check may be writing that state (its temporary file included)
  // at either listing.
  const auto but_checker_state = [](std::vector<std::string> listed) {
    std::erase_if(listed, [](const std::string& name) { return name.starts_with("update-checker.json"); });
    return listed;
  };
  EXPECT_EQ(but_checker_state(names(root_)), but_checker_state(before));
  EXPECT_TRUE(fs::exists(root_ + "/update-checker.json"));
  EXPECT_FALSE(fs::exists(root_ + "/installs/launcher-generations"));
}

// An installed generation whose version is no dotted number has no known
// order against a release: the other build is offered, a required one
// too, and a release below the channel's floor still is not.
TEST_F(SelfUpdateOrigin, AGenerationOfUnknownVersionOrderIsOfferedTheUpdate) {
  fs::remove_all(x_ + "/generation");
  source_identity_ = make_tamctl_generation(x_ + "/generation", "tamctl.AppImage", "nightly", "");
  seed();
  const std::string available =
      R"({"state":"update-available","current_version":"nightly","candidate_version":"0.9.1","release_notes":null,)";
  const struct {
    const char* what;
    std::function<void()> arrange;
    std::string answer;
  } cases[] = {
      {"an enrolled machine", [] {},
       available + R"("enrolled":true,"required":false})"
                   "\n"},
      {"a required update",
       [&] {
         release_.rollout_fraction = 0.0;
         release_.minimum_version = "0.1.29";
       },
       available + R"("enrolled":false,"required":true})"
                   "\n"},
      {"a release below the floor",
       [&] {
         generation_test::write_file(root_ + "/launcher-release-floors.json", R"({"schema":1,"floors":{"live":6}})");
       },
       R"({"state":"up-to-date","current_version":"nightly","candidate_version":null,"release_notes":null,)"
       R"("enrolled":true})"
       "\n"},
  };
  const release_test::LauncherRelease original = release_;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    release_ = original;
    c.arrange();
    publish();
    auto checked = check();
    EXPECT_EQ(checked.exit_code, 0) << checked.err;
    EXPECT_EQ(checked.out, c.answer);
  }
}

TEST_F(SelfUpdateOrigin, AnApplyRefusesWhatIsNotTheReleaseAndChangesNothing) {
  seed();
  const std::string seeded_pointer = pointer();
  const std::string archive = payload_test::gzip(payload_test::TarWriter().file("tamctl-0.9.1.AppImage", "x").bytes());
  const std::string staged = root_ + "/staging/selfupdate/";
  // The payload beside a sparse file, as GNU tar writes one in `format`.
  const std::string tree = dir_ / "sparse";
  fs::create_directories(tree);
  generation_test::write_file(tree + "/tamctl-0.9.1.AppImage", "x");
  generation_test::write_file(tree + "/data.bin", "");
  fs::resize_file(tree + "/data.bin", 1 << 20);
  std::ofstream(tree + "/data.bin", std::ios::app) << "end";
  const auto with_sparse_file = [&](const std::string& format) {
    tamctl_test::run_for_output(
        {"tar", "--sparse", format, "-C", tree, "-czf", dir_ / "sparse.tar.gz", "tamctl-0.9.1.AppImage", "data.bin"});
    return read_text(dir_ / "sparse.tar.gz");
  };
  const struct {
    const char* what;
    std::function<void()> serve;
    std::string err;
    std::string out;
  } cases[] = {
      {"a payload of another digest",
       [&] {
         offer(archive);
         release_.platforms[0].sha256 = std::string(64, 'c');
       },
       mismatch(staged + std::string(64, 'c') + ".tmp", std::string(64, 'c'),
                launcher_core::crypto::sha256_hex(archive)),
       ""},
      {"a short payload",
       [&] {
         offer(archive);
         generation_test::write_file(overlay() + std::string(kPayloadPath), archive.substr(0, archive.size() - 10));
       },
       mismatch(release_.platforms[0].url, fmt::format("{} bytes", archive.size()),
                fmt::format("{} bytes", archive.size() - 10)),
       ""},
      {"a traversal entry",
       [&] { offer(payload_test::gzip(payload_test::TarWriter().file("../tamctl.AppImage", "x").bytes())); },
       refusal("payload archive rejected: parent traversal in '../tamctl.AppImage'"), ""},
      {"a link entry",
       [&] {
         offer(payload_test::gzip(
             payload_test::TarWriter().file("tamctl-0.9.1.AppImage", "x").member("note.txt", '2').bytes()));
       },
       refusal("payload archive rejected: link entry in tar"), ""},
      {"a pax sparse file", [&] { offer(with_sparse_file("--format=pax")); },
       refusal("payload archive rejected: non-file tar entry 'data.bin' (GNUSparse)"), ""},
      {"a GNU sparse file", [&] { offer(with_sparse_file("--format=gnu")); },
       refusal("payload archive rejected: non-file tar entry 'data.bin' (GNUSparse)"), ""},
      {"a second archive in a second gzip member",
       [&] { offer(archive + payload_test::gzip(payload_test::TarWriter().file("note.txt", "n").bytes())); },
       refusal("payload archive rejected: tar entry failed: data after the end of the archive: another archive's "
               "header at byte 2048 of the tar stream (archives joined end to end are refused: make one archive of "
               "all the files)"),
       ""},
      {"an older release",
       [&] {
         offer(archive);
         release_.version = "0.8.0";
       },
       "",
       R"({"state":"up-to-date","restart_required":false})"
       "\n"},
      // Refused once unpacked: nothing of it may stay.
      {"a generation whose receipt names another version",
       [&] {
         const std::string dir = dir_ / "other-version";
         pack_and_offer(dir, generation_test::make_generation(dir, {{"tamctl-0.9.1.AppImage", "x"}}, "0.9.2"));
       },
       mismatch("generation receipt version", "0.9.1", "0.9.2"), ""},
      {"a generation whose files are not its identity",
       [&] {
         const std::string dir = dir_ / "other-files";
         const std::string identity = generation_test::make_generation(dir, {{"tamctl-0.9.1.AppImage", "x"}}, "0.9.1");
         generation_test::write_file(dir + "/tamctl-0.9.1.AppImage", "y");
         pack_and_offer(dir, identity);
       },
       mismatch("generation inventory identity", "@identity@", "@files@"), ""},
      {"a generation with two entry points",
       [&] {
         const std::string dir = dir_ / "two-entry-points";
         pack_and_offer(dir, generation_test::make_generation(
                                 dir, {{"tamctl-0.9.1.AppImage", "x"}, {"other.AppImage", "y"}}, "0.9.1"));
       },
       refusal("Linux generation has 2 outer AppImages, expected exactly one"), ""},
  };
  const release_test::LauncherRelease original = release_;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    release_ = original;
    c.serve();
    publish();
    auto applied = apply();
    EXPECT_EQ(applied.exit_code, c.err.empty() ? 0 : 1);
    std::string err = c.err;
    if (auto at = err.find("@identity@"); at != std::string::npos) {
      err.replace(at, 10, release_.platforms[0].build_identity.value());
      err.replace(err.find("@files@"), 7, generation_test::identity_of(dir_ / "other-files"));
    }
    EXPECT_EQ(applied.err, err);
    EXPECT_EQ(applied.out, c.out);
    EXPECT_FALSE(fs::exists(root_ + "/self-update-journal.json"));
    EXPECT_FALSE(fs::exists(root_ + "/self-update-recovery.json"));
    EXPECT_EQ(pointer(), seeded_pointer);
    EXPECT_EQ(names(staged), std::vector<std::string>{});
    EXPECT_EQ(names(root_ + "/installs/launcher-generations"), std::vector<std::string>{});
  }
}

// The whole hand-off with real processes: the owner that applies starts
// the placed generation (this tamctl again, another identity) as its probe
// child, which pings, takes the lock, serves as version 0.9.1, proves its
// activation and finalizes once the old owner has gone.
TEST_F(SelfUpdateOrigin, AGoodPayloadIsHandedOverAndTheNewGenerationServes) {
  // The next generation: this tamctl again, under another AppImage name
  // and with a note, so that its build identity is another.
  const std::string target = dir_ / "target";
  const std::string target_identity = make_tamctl_generation(target, "tamctl-0.9.1.AppImage", "0.9.1", "0.9.1");
  pack_and_offer(target, target_identity);
  seed(kHalfTheWindows);
  const auto before = owner();
  ASSERT_TRUE(before);

  auto applied = apply();
  EXPECT_EQ(applied.exit_code, 0) << applied.err;
  EXPECT_EQ(applied.out, R"({"state":"applying","restart_required":true})"
                         "\n");
  const std::string placed = root_ + "/installs/launcher-generations/" + target_identity;
  EXPECT_EQ(names(placed), (std::vector<std::string>{"build-identity.json", "note.txt", "tamctl-0.9.1.AppImage"}));
  struct stat entry {};
  ASSERT_EQ(::stat((placed + "/tamctl-0.9.1.AppImage").c_str(), &entry), 0);
  EXPECT_EQ(entry.st_mode & 0222u, 0u);
  EXPECT_EQ(entry.st_mode & 0111u, 0111u);
  EXPECT_EQ(names(root_ + "/staging/selfupdate"), std::vector<std::string>{});

  // A new owner, another process with a fresh epoch, runs the placed
  // AppImage as version 0.9.1; the old one is gone and the journal ends
  // finalized (committed, no child bound any more).
  ASSERT_TRUE(tamctl_test::eventually([&] { return ended(before->pid) && journal_finalized(); }));
  const auto after = owner();
  ASSERT_TRUE(after);
  EXPECT_NE(after->pid, before->pid);
  EXPECT_NE(after->epoch, before->epoch);
  EXPECT_EQ(after->version, "0.9.1");
  std::error_code ec;
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(after->pid) + "/exe", ec).string(),
            placed + "/tamctl-0.9.1.AppImage");
  EXPECT_EQ(pointer(), fmt::format(R"({{"schema":1,"active":{{"generation_path":"{}","build_identity":"{}"}},)"
                                   R"("last_known_good":{{"generation_path":"{}","build_identity":"{}"}}}})",
                                   placed, target_identity, x_ + "/generation", source_identity_));
  EXPECT_EQ(read_text(root_ + "/launcher-release-floors.json"), R"({"schema":1,"floors":{"live":5}})");

  auto listed = run({"list_games"});
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_TRUE(listed.out.starts_with(R"({"games":[)")) << listed.out;
  EXPECT_EQ(check().out,
            R"({"state":"up-to-date","current_version":"0.9.1","candidate_version":null,"release_notes":null,)"
            R"("enrolled":true})"
            "\n");
  EXPECT_EQ(apply().out, R"({"state":"up-to-date","restart_required":false})"
                         "\n");
  EXPECT_EQ(owner()->pid, after->pid);
}

// A placed generation whose entry point never pings, or ends at once: the
// owner rolls back itself within the probe window and serves on.
TEST_F(SelfUpdateOrigin, AProbeChildThatNeverProvesItselfIsRolledBackAndTheOwnerServesOn) {
  seed();
  const std::string seeded_pointer = pointer();
  const auto serving = owner();
  ASSERT_TRUE(serving);
  // What an earlier operation left: a generation nothing names and its
  // gate. Each apply that settles reclaims them, and its own target too.
  const std::string generations = root_ + "/installs/launcher-generations";
  generation_test::write_file(generations + "/" + std::string(64, 'f') + "/tamctl.AppImage", "old");
  generation_test::write_file(root_ + "/self-update-gate.op-old.handoff.json", "{}");
  const struct {
    const char* what;
    std::string entry_point;  // the script the target's AppImage is
    std::string reason;
  } cases[] = {
      {"silent", "#!/bin/sh\nexec sleep 600\n", "probe health timeout"},
      {"ends at once", "#!/bin/sh\nexit 3\n", "probe child died"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string target = dir_ / c.what;
    fs::create_directories(target);
    generation_test::write_file(target + "/tamctl-0.9.1.AppImage", c.entry_point);
    fs::permissions(target + "/tamctl-0.9.1.AppImage", fs::perms::owner_all);
    const std::string identity = generation_test::identity_of(target);
    generation_test::write_file(target + "/build-identity.json", generation_test::receipt_text("0.9.1", identity));
    pack_and_offer(target, identity);

    auto applied = apply();
    EXPECT_EQ(applied.exit_code, 0) << applied.err;
    EXPECT_EQ(applied.out, R"({"state":"rolled-back","restart_required":false})"
                           "\n");
    const auto journal = sr::journal_read(platform::posix_file_system(), sr::SelfUpdateLayout::of_root(root_), 0);
    ASSERT_TRUE(journal && *journal);
    EXPECT_EQ((*journal)->state, "rolled_back");
    EXPECT_EQ((*journal)->failure_reason, c.reason);
    ASSERT_TRUE((*journal)->child_pid);
    EXPECT_TRUE(ended(static_cast<int>(*(*journal)->child_pid)));
    EXPECT_EQ(pointer(), seeded_pointer);
    // The gates and the export are gone; a gate's lock file stays, as it
    // always does.
    for (const auto& name : names(root_)) {
      EXPECT_FALSE((name.starts_with("self-update-gate.") && !name.ends_with(".lock")) ||
                   name.starts_with("self-update-supervision."))
          << name;
    }
    // The same owner serves on, and what no record names is gone.
    EXPECT_EQ(owner()->pid, serving->pid);
    auto listed = run({"list_games"});
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_EQ(names(generations), std::vector<std::string>{});
  }
}

// The owner that hands over is killed while its journal says "probing":
// nothing was committed. The next start rolls the operation back without a
// signal, the probe child (alive, at the owner's own windows, for its probe
// window) is left alone and never becomes the owner, and the source serves.
TEST_F(SelfUpdateOrigin, AParentKilledWhileProbingIsRolledBackAndItsChildLeftAlone) {
  const auto parent = offer_the_next_generation(kOwnersWindows);
  ASSERT_TRUE(parent);
  const std::string seeded_pointer = pointer();

  auto client = apply_in_background();
  const auto probing = bound_in("probing");
  ASSERT_TRUE(probing);
  kill_now(parent->pid);
  (void)client->wait();
  const auto child = static_cast<int>(*probing->child_pid);
  ASSERT_FALSE(ended(child));

  const auto serving = next_start_rolls_back("probe child unproven after parent loss; no signal sent");
  ASSERT_TRUE(serving);
  EXPECT_EQ(pointer(), seeded_pointer);
  EXPECT_FALSE(ended(child));
  EXPECT_NE(static_cast<int>(serving->pid), child);
  kill_now(static_cast<std::uint64_t>(child));
}

// The new generation committed its activation and is killed before it
// finalizes (its parent with it): the next start ends the commit as a
// crash loop and the source generation serves, the pointer back on it.
TEST_F(SelfUpdateOrigin, ANewGenerationKilledBeforeItFinalizesIsRolledBackAsACrashLoop) {
  const auto parent = offer_the_next_generation(kHalfTheWindows);
  ASSERT_TRUE(parent);

  auto client = apply_in_background();
  const auto committed = bound_in("activation_complete");
  ASSERT_TRUE(committed);
  kill_now(*committed->child_pid);
  kill_now(parent->pid);
  (void)client->wait();
  const std::string placed = root_ + "/installs/launcher-generations/" + committed->target_build_identity;
  EXPECT_NE(pointer().find(R"("active":{"generation_path":")" + placed), std::string::npos) << pointer();

  EXPECT_TRUE(next_start_rolls_back("committed winner lost; crash-loop recovery"));
  const std::string source =
      fmt::format(R"({{"generation_path":"{}/generation","build_identity":"{}"}})", x_, source_identity_);
  EXPECT_EQ(pointer(), fmt::format(R"({{"schema":1,"active":{},"last_known_good":{}}})", source, source));
}

// An owner started while the new generation holds the lock, committed but
// not yet finalized, yields to it: the bound holder serves as the owner on
// record.
TEST_F(SelfUpdateOrigin, AnOwnerStartedDuringAHandOffYieldsToTheHolder) {
  // At the owner's own windows the parent waits 15 s on the new
  // generation's proof, which waits for it to go before it finalizes.
  const auto parent = offer_the_next_generation(kOwnersWindows);
  ASSERT_TRUE(parent);

  auto client = apply_in_background();
  const auto committed = bound_in("activation_complete");
  ASSERT_TRUE(committed);
  ASSERT_TRUE(tamctl_test::eventually([&] {
    const auto serving = owner();
    return serving && serving->pid == *committed->child_pid;
  }));

  auto started = start_owner();
  EXPECT_EQ(started.exit_code, 1);
  EXPECT_EQ(started.out + started.err,
            "{\"error\":\"LockError\",\"details\":{\"reason\":\"pre-election observer yields to a live holder (bound "
            "holder proves endpoint ownership and serves bound status); refusing startup so the holder can contend for "
            "the lock\"}}\n");
  const auto still = journal();
  ASSERT_TRUE(still);
  EXPECT_EQ(still->state, "activation_complete");
  EXPECT_EQ(still->child_pid, committed->child_pid);
  EXPECT_EQ(owner()->pid, *committed->child_pid);
  kill_now(*committed->child_pid);
  kill_now(parent->pid);
  (void)client->wait();
}

// The owner that ran the apply is gone before it answered (killed here
// once the new generation committed and serves): the client asks the owner
// that serves now, which holds the committed activation, and prints what an
// apply answers for a committed hand-off, not the lost connection.
TEST_F(SelfUpdateOrigin, AnApplyWhoseOwnerEndedAfterTheCommitIsReportedAsApplied) {
  const auto parent = offer_the_next_generation(kOwnersWindows);
  ASSERT_TRUE(parent);
  int out[2];
  int err[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
  tamctl_test::TamctlProcess client(x_args(apply_args()), tamctl_test::TamctlProcess::Streams{out[1], err[1]},
                                    x_options());
  ::close(out[1]);
  ::close(err[1]);
  const auto committed = bound_in("activation_complete");
  ASSERT_TRUE(committed);
  ASSERT_TRUE(tamctl_test::eventually([&] {
    const auto serving = owner();
    return serving && serving->pid == *committed->child_pid;
  }));
  kill_now(parent->pid);

  EXPECT_EQ(client.wait(), 0);
  const auto said = tamctl_test::read_streams(out[0], err[0]);
  EXPECT_EQ(said.out, R"({"state":"applying","restart_required":true})"
                      "\n");
  EXPECT_EQ(said.err, "");
  EXPECT_EQ(owner()->pid, *committed->child_pid);
}

}  // namespace
