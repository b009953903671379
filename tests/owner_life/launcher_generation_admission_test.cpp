// Pre-election and generation admission over the self-update's table of
// operations, with a fresh data root and doubles for everything the
// process would otherwise take from the system.
#include "owner_life/launcher_generation_admission.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "launcher_generations/launcher_generation_inventory.hpp"
#include "owner_life/life_doubles.hpp"
#include "platform/testing/fixed_mount_table.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace life = launcher_core::owner_life;
namespace su = launcher_core::selfupdate_handoff;
namespace lg = launcher_core::launcher_generations;
namespace sr = launcher_core::selfupdate_records;
using launcher_core::protocol::CoreError;
using life::GenerationAdmission;
using life_test::LifeDoubles;

// "serve", "relaunch <entry> (<version>)", "supervised <entry> (<version>)"
// or the error's debug form.
template <class T>
std::string outcome(const std::expected<T, CoreError>& result) {
  // Errors are rendered in their debug form, so one string comparison covers both successes and
  // failures.
  if (!result) return result.error().debug();
  // Only GenerationAdmission has a kind to describe. if constexpr keeps `->kind` out of the other
  // instantiations, which would not compile with it.
  if constexpr (std::is_same_v<T, GenerationAdmission>) {
    switch (result->kind) {
      case GenerationAdmission::Kind::serve:
        return "serve";
      case GenerationAdmission::Kind::relaunch:
        return "relaunch " + result->entry + " (" + result->version + ")";
      case GenerationAdmission::Kind::supervised:
        return "supervised " + result->entry + " (" + result->version + ")";
    }
  }
  // A result of another type that holds a value becomes "ok"; the self-checks rely on this.
  return "ok";
}

class Admission : public ::testing::Test {
 protected:
  // owner_admission needs the owner lock, so every test here holds it on a fresh root with an
  // installs directory.
  void SetUp() override {
    fs::create_directories(root_.path() + "/installs");
    auto lock = launcher_core::owner_state::acquire_owner_lock(platform::posix_file_system(), root_.path());
    ASSERT_TRUE(lock);
    lock_ = std::move(*lock);
  }
  // Writes an empty JSON object at the pointer path. Tests that need its contents also replace
  // generation_pointer_read.
  void write_pointer_file() { std::ofstream(root_.path() + "/current-generation.json") << "{}"; }

  tamctl_test::TempDir root_;
  launcher_core::owner_state::OwnerLock lock_;
  LifeDoubles doubles_;
};

TEST_F(Admission, AFreshRootServesTheRunningExecutableWithTheStandIn) {
  auto services = doubles_.services();
  // No pointer file exists, so the running program is served as it is and nothing is printed to
  // stderr.
  EXPECT_EQ(outcome(life::owner_admission(services, root_.path(), lock_)), "serve");
  EXPECT_EQ(doubles_.stderr_text(), "");
}

TEST_F(Admission, EachRecoveryOutcomeDecidesAsItsKindSays) {
  write_pointer_file();
  const std::string gen = root_.path() + "/installs/gen-7";
  sr::SelfUpdateJournal journal;
  journal.source_generation_path = root_.path() + "/installs/gen-6";
  journal.target_generation_path = gen;
  namespace rec = su::recovery;
  // Each case gives the recovery outcome and whether a journal and a pointer exist. For example,
  // ServeSource with a journal relaunches the journal's source gen-6 at version 6.0, and without
  // one it is blocked.
  const struct {
    su::RecoveryOutcome recovered;
    bool has_journal;
    bool has_pointer;
    std::string expected;
  } cases[] = {
      {rec::ServeActive{"7.0"}, false, true, "relaunch " + gen + "/tamsel-launcher (7.0)"},
      {rec::ServeActive{"7.0"}, false, false,
       R"x(SelfUpdateBlocked { reason: "active selection has no generation pointer" })x"},
      {rec::ServeSource{"6.0"}, true, false, "relaunch " + root_.path() + "/installs/gen-6/tamsel-launcher (6.0)"},
      {rec::ServeSource{"6.0"}, false, false, R"x(SelfUpdateBlocked { reason: "source selection lost its journal" })x"},
      {rec::ServeTarget{"7.0"}, true, false, "relaunch " + gen + "/tamsel-launcher (7.0)"},
      {rec::ServeTarget{"7.0"}, false, false, R"x(SelfUpdateBlocked { reason: "target selection lost its journal" })x"},
      {rec::WinnerHolds{4321}, false, false,
       R"x(LockError { reason: "self-update winner 4321 holds the activation binding; yielding ownership" })x"},
      {rec::RelaunchTarget{"7.0"}, true, false, "supervised " + gen + "/tamsel-launcher (7.0)"},
      {rec::RelaunchTarget{"7.0"}, false, false,
       R"x(SelfUpdateBlocked { reason: "supervised target lost its journal" })x"},
      {rec::WindowOpen{"probe pending"}, false, false,
       R"x(LockError { reason: "self-update handoff supervision window still open (probe pending); refusing startup so the winner can contend for the lock" })x"},
      {rec::RepairRequired{"receipt gone"}, false, false,
       R"x(SelfUpdateBlocked { reason: "installer repair is required; no owner is admitted (receipt gone)" })x"},
      {rec::Stranded{"no winner"}, false, false,
       R"x(SelfUpdateBlocked { reason: "self-update stranded; no owner is admitted (no winner)" })x"},
      {rec::NoGeneration{}, false, false,
       R"x(SelfUpdateBlocked { reason: "no installed launcher generation; no owner is admitted" })x"},
  };
  // Services are rebuilt each round, so one case's overrides never leak into the next.
  for (const auto& c : cases) {
    auto services = doubles_.services();
    // The variadic `auto&&...` parameters accept whatever arguments the admission passes. The
    // lambdas capture `c` and `journal` by reference, so they stay valid only within this round.
    services.self_update.self_update_recover = [&](auto&&...) -> std::expected<su::RecoveryOutcome, CoreError> {
      return c.recovered;
    };
    services.self_update.journal_read =
        [&](auto&&...) -> std::expected<std::optional<sr::SelfUpdateJournal>, CoreError> {
      if (!c.has_journal) return std::nullopt;
      return journal;
    };
    services.self_update.generation_pointer_read =
        [&](auto&&...) -> std::expected<std::optional<sr::GenerationPointer>, CoreError> {
      if (!c.has_pointer) return std::nullopt;
      sr::GenerationPointer pointer;
      pointer.active.generation_path = gen;
      return pointer;
    };
    EXPECT_EQ(outcome(life::owner_admission(services, root_.path(), lock_)), c.expected)
        << su::recovery_outcome_name(c.recovered);
  }
}

// The running program is served only from inside the selected generation. A sibling whose name
// merely starts the same way (gen-10), one with different case (GEN-1), an empty path, or a
// locator naming another generation all relaunch the entry.
TEST_F(Admission, TheRunningExecutableIsInsideTheSelectedGenerationOrIsRelaunched) {
  const std::string gen = root_.path() + "/installs/gen-1";
  fs::create_directories(gen);
  const std::string entry = gen + "/tamsel-launcher";
  const struct {
    std::string exe;
    std::optional<std::string> locator;
    std::string expected;
  } cases[] = {
      {entry, std::nullopt, "serve"},
      {gen + "/bin/helper", std::nullopt, "serve"},
      {gen + "/./tamsel-launcher", gen + "/", "serve"},
      {"/opt/elsewhere/tamctl", std::nullopt, "relaunch " + entry + " (1.0)"},
      {root_.path() + "/installs/gen-10/tamsel-launcher", std::nullopt, "relaunch " + entry + " (1.0)"},
      {root_.path() + "/installs/GEN-1/tamsel-launcher", std::nullopt, "relaunch " + entry + " (1.0)"},
      {entry, root_.path() + "/installs/gen-2", "relaunch " + entry + " (1.0)"},
      {"", std::nullopt, "relaunch " + entry + " (1.0)"},
  };
  for (const auto& c : cases) {
    // The locator goes into the doubled environment before services() is called and is cleared
    // after the round. A trailing slash or a "./" segment still matches.
    if (c.locator) doubles_.env[life::kLauncherGenerationDirVariable] = *c.locator;
    auto services = doubles_.services();
    EXPECT_EQ(outcome(life::admit_selected_generation(services, gen, "1.0", c.exe)), c.expected) << c.exe;
    doubles_.env.clear();
  }
}

TEST_F(Admission, AnUnreadableExecutablePathIsAnErrorNotARelaunch) {
  write_pointer_file();
  // With no executable path, both entry points return the Io error instead of taking the unknown
  // path for one outside the generation.
  doubles_.exe.reset();
  auto services = doubles_.services();
  EXPECT_EQ(outcome(life::owner_admission(services, root_.path(), lock_)),
            R"x(Io("cannot locate launcher binary: No such file or directory"))x");
  EXPECT_EQ(outcome(life::verify_running_generation(services, root_.path())),
            R"x(Io("cannot locate launcher binary: No such file or directory"))x");
}

TEST_F(Admission, ARelaunchedGenerationThatWouldRelaunchAgainRefuses) {
  write_pointer_file();
  const std::string gen = root_.path() + "/installs/gen-3";
  // This marks the process as already relaunched into gen-3. The pointer also selects gen-3, but
  // the doubles' executable is not inside it, so admission would relaunch again and must refuse.
  doubles_.env[life::kRelaunchedLauncherGenerationVariable] = gen;
  auto services = doubles_.services();
  services.self_update.self_update_recover = [](auto&&...) -> std::expected<su::RecoveryOutcome, CoreError> {
    return su::recovery::ServeActive{"3.0"};
  };
  services.self_update.generation_pointer_read =
      [&](auto&&...) -> std::expected<std::optional<sr::GenerationPointer>, CoreError> {
    sr::GenerationPointer pointer;
    pointer.active.generation_path = gen;
    return pointer;
  };
  EXPECT_EQ(outcome(life::owner_admission(services, root_.path(), lock_)),
            "SelfUpdateBlocked { reason: \"relaunched generation '" + gen +
                "' was not admitted; refusing to relaunch '" + gen + "/tamsel-launcher' again\" }");
}

TEST_F(Admission, TheRelaunchStartsTheEntryAsOwnerWithItsGenerationSettled) {
  const std::string gen = root_.path() + "/installs/gen-4";
  fs::create_directories(gen);
  const GenerationAdmission relaunch{GenerationAdmission::Kind::relaunch, gen + "/tamsel-launcher", "4.0", gen};
  // The environment carries the canonical path, which can differ from `gen` when the temporary
  // directory sits behind a symlink.
  const std::string settled = fs::canonical(gen).string();
  const struct {
    life::DevFlag dev;
    std::vector<std::string> args;
  } cases[] = {
      {life::DevFlag::off, {"--owner-daemon", "--root", root_.path()}},
      {life::DevFlag::on, {"--owner-daemon", "--root", root_.path(), "--dev"}},
  };
  for (const auto& c : cases) {
    // The spawn log is cleared each round, so the size check sees only this relaunch.
    doubles_.spawned.clear();
    auto services = doubles_.services();
    ASSERT_TRUE(life::relaunch_selected_generation(services, relaunch, root_.path(), c.dev));
    ASSERT_EQ(doubles_.spawned.size(), 1u);
    EXPECT_EQ(doubles_.spawned[0].program, gen + "/tamsel-launcher");
    EXPECT_EQ(doubles_.spawned[0].args, c.args);
    const decltype(doubles_.spawned[0].changes) changes{{"TAMSEL_GENERATION_DIR", settled},
                                                        {"TAMSEL_RELAUNCHED_GENERATION", settled}};
    EXPECT_EQ(doubles_.spawned[0].changes, changes);
  }
  // A failing spawn is reported as an Io error that names the entry and the system's reason.
  doubles_.spawn_error = "Permission denied";
  auto services = doubles_.services();
  EXPECT_EQ(outcome(life::relaunch_selected_generation(services, relaunch, root_.path(), life::DevFlag::off)),
            "Io(\"bootstrap failed to launch " + gen + "/tamsel-launcher: Permission denied\")");
}

// A program outside the installs passes without a pointer. Inside the installs, a missing pointer
// is NotFound, a program in another generation is refused, and so is a locator that disagrees with
// the program's own place.
TEST_F(Admission, TheSelfCheckPassesOutsideTheInstallsAndJudgesInside) {
  const std::string gen = root_.path() + "/installs/gen-5";
  fs::create_directories(gen);
  const struct {
    std::string exe;
    bool has_pointer;
    std::optional<std::string> locator;
    std::string expected;
  } cases[] = {
      {"/opt/elsewhere/tamctl", false, std::nullopt, "ok"},
      {gen + "/tamsel-launcher", false, std::nullopt,
       "NotFound { entity: \"generation pointer\", id: \"" + root_.path() + "/current-generation.json\" }"},
      {gen + "/tamsel-launcher", true, std::nullopt, "ok"},
      {root_.path() + "/installs/gen-9/tamsel-launcher", true, std::nullopt,
       R"x(InvalidArgument { command: "verify_generation_self", message: "running executable is not inside the selected generation; locator-only identity is refused" })x"},
      {gen + "/tamsel-launcher", true, root_.path() + "/installs/gen-9",
       R"x(InvalidArgument { command: "verify_generation_self", message: "generation locator disagrees with the running executable; refusing" })x"},
  };
  for (const auto& c : cases) {
    if (c.locator) doubles_.env[life::kLauncherGenerationDirVariable] = *c.locator;
    auto services = doubles_.services();
    services.self_update.generation_pointer_read =
        [&](auto&&...) -> std::expected<std::optional<sr::GenerationPointer>, CoreError> {
      if (!c.has_pointer) return std::nullopt;
      sr::GenerationPointer pointer;
      pointer.active.generation_path = gen;
      return pointer;
    };
    EXPECT_EQ(outcome(life::verify_generation_self(services, root_.path(), c.exe)), c.expected) << c.exe;
    doubles_.env.clear();
  }
}

// A Linux install laid out as its installer leaves it: the program in
// <x>/bin, the seed generation in <x>/generation with its outer AppImage and
// a receipt naming the tree's identity.
class SeededInstall : public Admission {
 protected:
  void SetUp() override {
    Admission::SetUp();
    // The install path is made canonical so it compares equal to the normalized paths that
    // admission reports and writes.
    install_ = fs::canonical(install_dir_.path()).string();
    fs::create_directories(install_ + "/bin");
    std::ofstream(install_ + "/bin/tamctl") << "program";
    fs::create_directories(gen());
    std::ofstream(appimage()) << "outer AppImage";
    // The identity is computed over the generation tree as laid out so far and then written into
    // the receipt, which also gives version 4.5.6.
    auto identity =
        lg::generation_inventory_identity(platform::posix_file_system(), gen(), launcher_core::catalog::OsName::linux);
    ASSERT_TRUE(identity);
    identity_ = *identity;
    std::ofstream(gen() + "/build-identity.json")
        << R"({"version":"4.5.6","target":"tamsel-launcher-v1","os":"linux","arch":"x86_64","build_identity":")"
        << identity_ << R"("})";
  }
  // The self-update's own operations over the real file system.
  life::LifeOperations real_services() {
    // Everything except the self-update operations stays a double; those operations run over the
    // real file system and a fixed mount table, for Linux x86_64.
    auto services = doubles_.services();
    services.self_update = su::self_update_operations(
        tamctl_test::real_services_with({.files = &platform::posix_file_system(),
                                         .clock = &services.system.clock,
                                         .processes = &services.system.processes,
                                         .random = &services.system.random,
                                         .environment = &services.system.environment}),
        mounts_, launcher_core::catalog::OsName::linux, launcher_core::catalog::ArchName::x86_64, false);
    return services;
  }
  std::string gen() const { return install_ + "/generation"; }
  std::string appimage() const { return gen() + "/tamctl.AppImage"; }

  tamctl_test::TempDir install_dir_;
  std::string install_;
  std::string identity_;
  platform::FixedMountTable mounts_;
};

TEST_F(SeededInstall, TheProgramSeedsThePointerAndRelaunchesTheAppImage) {
  doubles_.exe = install_ + "/bin/tamctl";
  auto services = real_services();
  // No pointer exists, so admission seeds one from the generation beside bin and relaunches its
  // AppImage, taking the version from the receipt.
  EXPECT_EQ(outcome(life::owner_admission(services, root_.path(), lock_)), "relaunch " + appimage() + " (4.5.6)");
  const std::string slot = R"({"generation_path":")" + gen() + R"(","build_identity":")" + identity_ + R"("})";
  // The seeded pointer lists the same slot, path and identity, as both active and last known good.
  EXPECT_EQ(tamctl_test::read_text(root_.path() + "/current-generation.json"),
            R"({"schema":1,"active":)" + slot + R"(,"last_known_good":)" + slot + "}");

  // The AppImage it started is the selected generation: it serves, and its
  // self-check holds.
  doubles_.exe = appimage();
  // Once started from the AppImage with the locator set to the generation, the program is inside
  // the selection, so it serves and the self-check holds.
  doubles_.env[life::kLauncherGenerationDirVariable] = gen();
  EXPECT_EQ(outcome(life::owner_admission(services, root_.path(), lock_)), "serve");
  EXPECT_EQ(outcome(life::verify_running_generation(services, root_.path())), "ok");
}

TEST_F(SeededInstall, TheSelfCheckVerifiesASeedThatLiesOutsideTheInstalls) {
  doubles_.exe = install_ + "/bin/tamctl";
  auto services = real_services();
  ASSERT_TRUE(life::owner_admission(services, root_.path(), lock_));
  // Changing one byte of the AppImage changes the tree's identity, so it no longer matches the
  // receipt.
  std::ofstream(appimage()) << "outer AppImagE";
  doubles_.exe = appimage();
  EXPECT_EQ(
      outcome(life::verify_running_generation(services, root_.path())),
      R"x(VerificationMismatch { operation_id: "self-update", artifact: "generation inventory identity", expected: ")x" +
          identity_ + R"x(", found: ")x" +
          *lg::generation_inventory_identity(platform::posix_file_system(), gen(),
                                             launcher_core::catalog::OsName::linux) +
          "\" }");
  // A program that is no generation the pointer records (a development
  // run) is not checked.
  doubles_.exe = "/opt/elsewhere/tamctl";
  EXPECT_EQ(outcome(life::verify_running_generation(services, root_.path())), "ok");
}

TEST_F(SeededInstall, AFreshRootWithoutASeedServesTheProgramAsItIs) {
  // The program is not directly in <x>/bin, so no seed beside it is taken and no pointer is
  // written.
  doubles_.exe = install_ + "/bin/elsewhere/deeper/tamctl";
  auto services = real_services();
  EXPECT_EQ(outcome(life::owner_admission(services, root_.path(), lock_)), "serve");
  EXPECT_FALSE(fs::exists(root_.path() + "/current-generation.json"));
  EXPECT_EQ(outcome(life::verify_running_generation(services, root_.path())), "ok");
}

TEST(NormalizePath, ResolvesWhatExistsAndKeepsTheRest) {
  tamctl_test::TempDir dir;
  fs::create_directories(dir.path() + "/real/inner");
  fs::create_directory_symlink(dir.path() + "/real", dir.path() + "/link");
  const std::string real = fs::canonical(dir.path() + "/real").string();
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {dir.path() + "/link/inner", real + "/inner"},
      {dir.path() + "/link/missing/deeper", real + "/missing/deeper"},
      {dir.path() + "/link/./inner/../inner", real + "/inner"},
  };
  // Symlinks are resolved through the part of the path that exists, "." and ".." are removed, and
  // a missing tail is appended unchanged.
  for (const auto& c : cases) EXPECT_EQ(life::normalize_path(c.in), c.out) << c.in;
}

class PreElection : public ::testing::Test {
 protected:
  tamctl_test::TempDir root_;
  LifeDoubles doubles_;
};

TEST_F(PreElection, AFreeLockIsTakenWithoutAskingTheObserver) {
  auto services = doubles_.services();
  bool asked = false;
  services.self_update.owner_handoff_arbitrate = [&](auto&&...) -> std::expected<su::HandoffVerdict, CoreError> {
    asked = true;
    return su::HandoffVerdict{};
  };
  // The lock is free, so pre-election takes it without asking the arbitrating observer.
  EXPECT_TRUE(life::pre_election(services, root_.path()));
  EXPECT_FALSE(asked);
}

TEST_F(PreElection, AHeldLockGoesByTheObserversVerdict) {
  // The test holds the lock itself, so each attempt by pre_election finds it contended.
  auto held = launcher_core::owner_state::acquire_owner_lock(platform::posix_file_system(), root_.path());
  ASSERT_TRUE(held);
  const std::string contended = "LockError { reason: \"owner lock on " + root_.path() +
                                "/owner.lock held by another process: Resource temporarily unavailable\" }";
  using Kind = su::HandoffVerdict::Kind;
  const struct {
    su::HandoffVerdict verdict;
    std::string expected;
    std::string err;
  } cases[] = {
      {{Kind::acquire, "", 0, {}}, contended, ""},
      {{Kind::revoked, "", 77, su::CooperativeShutdownOutcome::AlreadyGone},
       contended,
       "pre-election observer revoked silent holder 77 (AlreadyGone); acquiring\n"},
      {{Kind::yield, "bound holder serves", 0, {}},
       R"x(LockError { reason: "pre-election observer yields to a live holder (bound holder serves); refusing startup so the holder can contend for the lock" })x",
       ""},
  };
  for (const auto& c : cases) {
    // stderr is cleared each round, so each case sees only its own notice.
    doubles_.err.clear();
    auto services = doubles_.services();
    services.self_update.owner_handoff_arbitrate = [&](auto&&...) -> std::expected<su::HandoffVerdict, CoreError> {
      return c.verdict;
    };
    EXPECT_EQ(outcome(life::pre_election(services, root_.path())), c.expected);
    EXPECT_EQ(doubles_.stderr_text(), c.err);
  }
}

}  // namespace
