// Runtime reconcile over archives made at test time and served by the
// loopback test server: the first acquisition, the cache hit, the smoke
// gate and its teardown, protection, the digest locks and the inventory
// check.
#include "runtime/runtime_reconcile.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <filesystem>
#include <optional>
#include <thread>

#include "platform/random_source.hpp"
#include "runtime/java_probe.hpp"
#include "runtime/runtime_records.hpp"
#include "runtime_fixture.hpp"
#include "support/real_services.hpp"

namespace {

namespace rt = launcher_core::runtime;
namespace fs = std::filesystem;
using launcher_core::owner_state::OwnerState;
using launcher_core::owner_state::SharedOwnerState;
using launcher_core::protocol::CoreError;
using runtime_test::ArchiveServer;
using runtime_test::RuntimeArchive;

// Each call builds its own io_context and blocks in run() until the coroutine's completion handler
// has stored the result. Because each call has its own context, two threads can call this at once
// against one store and one owner state, as TwoReconcilesOfOneDigestDownloadOnce does.
rt::RuntimeResult<rt::ResolvedRuntime> reconcile(const rt::RuntimeStore& store, const rt::RuntimeRequest& request,
                                                 const launcher_core::network::ArtifactSource& source,
                                                 const rt::RuntimeOperation& operation, SharedOwnerState& state) {
  asio::io_context io(1);
  std::optional<rt::RuntimeResult<rt::ResolvedRuntime>> out;
  asio::co_spawn(io, rt::runtime_reconcile(store, request, source, operation, state),
                 [&](std::exception_ptr, rt::RuntimeResult<rt::ResolvedRuntime> result) { out = std::move(result); });
  io.run();
  // Dereferencing `out` relies on the handler having run before io.run() returned. The
  // exception_ptr is ignored, so only the returned result is reported.
  return std::move(*out);
}

// Only the id is set. It is the name that errors quote, as in "operation cancelled:
// runtime-cancelled" or "in 'runtime-test'".
rt::RuntimeOperation operation(std::string id = "runtime-test") {
  rt::RuntimeOperation op;
  op.operation_id = std::move(id);
  return op;
}

// The store under test: the real probe (short deadline) runs the fake java.
rt::RuntimeStore test_store(const std::string& root, rt::SmokeRunner smoke = {}) {
  // With no runner given, the real smoke probe runs the archive's fake java with a 10 second
  // deadline. Passing a runner replaces the probe, so a test can script the banner or the failure.
  if (!smoke) {
    smoke = [](const std::string& java) {
      return rt::runtime_smoke(tamctl_test::real_services(), java, {.deadline = std::chrono::seconds{10}});
    };
  }
  // The 5 ms lock_poll keeps tests that contend for a digest lock from waiting long between
  // attempts.
  return rt::RuntimeStore::create(tamctl_test::real_services(), root, std::move(smoke), {},
                                  {.lock_poll = std::chrono::milliseconds{5}});
}

// Folds success and failure into one string: "ok " plus the java path, or the error's display
// text. One EXPECT_EQ then checks both the outcome and the exact message.
std::string shown(const rt::RuntimeResult<rt::ResolvedRuntime>& result) {
  return result ? "ok " + result->java : result.error().display();
}

// Every test gets a fresh temporary tree with the runtime root at data/runtimes inside it, and a
// fresh owner state, so no lease, pin or barrier carries over between tests.
struct Fixture {
  tamctl_test::TempDir tmp;
  std::string root = tmp / "data/runtimes";
  SharedOwnerState state{OwnerState(platform::system_random())};
};

// The first reconcile downloads once and seals a schema 2 record with smoke_passed set and one
// entry per archive file. It leaves the <digest>.lock file in place and the staging directory
// empty.
TEST(RuntimeReconcile, AcquiresOnceThenHitsTheCache) {
  Fixture f;
  RuntimeArchive archive;
  ArchiveServer source(archive.bytes());
  const auto store = test_store(f.root);
  const auto request = archive.request(source.url());
  const std::string d = request.descriptor.sha256;

  auto first = reconcile(store, request, source.source(), operation(), f.state);
  ASSERT_TRUE(first) << first.error().display();
  // The runtime tree is named by the archive digest, so the java path is root/<digest>/bin/java.
  EXPECT_EQ(*first, (rt::ResolvedRuntime{d, f.root + "/" + d + "/bin/java", "17.0.10", 2}));
  EXPECT_EQ(source.downloads(), 1);
  auto record = rt::runtime_completion_read_json(tamctl_test::read_text(f.root + "/" + d + ".completion.json"));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->schema, 2u);
  EXPECT_TRUE(record->smoke_passed);
  EXPECT_EQ(record->files.size(), 2u);
  EXPECT_TRUE(fs::exists(f.root + "/" + d + ".lock"));
  EXPECT_TRUE(fs::is_empty(f.root + "/staging"));
  // The record's modification time is kept so the cache hit can be shown to rewrite nothing.
  const auto sealed_at = fs::last_write_time(f.root + "/" + d + ".completion.json");

  // A hit downloads nothing and writes nothing.
  auto second = reconcile(store, request, source.source(), operation(), f.state);
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(source.downloads(), 1);
  EXPECT_EQ(fs::last_write_time(f.root + "/" + d + ".completion.json"), sealed_at);

  // A changed runtime file is a refusal, not a new download.
  runtime_test::write_file(f.root + "/" + d + "/release", "changed");
  // Writing "changed" (7 bytes) over release makes the hit path compare files[1] against the tree.
  // The result is a mismatch quoting the declared size and SHA-256 against size=7 and the SHA-256
  // of "changed". The operation named is 'resolve_runtime', not this operation's id. The download
  // count stays 1, so the altered tree is refused, not fetched again.
  auto third = reconcile(store, request, source.source(), operation(), f.state);
  EXPECT_EQ(shown(third), "verification mismatch for 'runtime " + d + "' in 'resolve_runtime': expected size=" +
                              std::to_string(request.descriptor.files[1].size) +
                              "/sha256=" + request.descriptor.files[1].sha256 +
                              ", found release: size=7/sha256=" + launcher_core::crypto::sha256_hex("changed"));
  EXPECT_EQ(source.downloads(), 1);
}

// Each case builds an archive whose fake java reports banner_version against a request for
// 17.0.10. Whatever makes the smoke gate fail, the tree and its completion record must both be
// gone afterwards. A runner that returns "" shows as "<empty>", and a runner's own error passes
// through unchanged as the result.
TEST(RuntimeReconcile, SmokeFailureTearsTheRuntimeDown) {
  const struct {
    std::string name;
    std::string banner_version;  // what the fake java reports
    rt::SmokeRunner smoke;       // none: the real probe
    std::string want;
  } cases[] = {
      {"another version",
       "17.0.9",
       {},
       "verification mismatch for 'runtime D' in 'runtime-test': expected java -version banner matching 17.0.10, "
       "found openjdk version \"17.0.9\" 2024-01-16"},
      {"an empty banner", "17.0.10", [](const std::string&) { return rt::RuntimeResult<std::string>(""); },
       "verification mismatch for 'runtime D' in 'runtime-test': expected java -version banner matching 17.0.10, "
       "found <empty>"},
      {"a failing java", "17.0.10",
       [](const std::string&) -> rt::RuntimeResult<std::string> {
         return launcher_core::protocol::io_failure("runtime smoke exited with status exit code: 1");
       },
       "io error: runtime smoke exited with status exit code: 1"},
  };
  for (const auto& c : cases) {
    Fixture f;
    RuntimeArchive archive(c.banner_version);
    ArchiveServer source(archive.bytes());
    const auto request = archive.request(source.url());
    const std::string d = request.descriptor.sha256;
    // A fresh Fixture per case, so a tree left by one case cannot turn the next one into a cache
    // hit.
    auto result = reconcile(test_store(f.root, c.smoke), request, source.source(), operation(), f.state);
    std::string said = shown(result);
    // Only the first occurrence of the digest is replaced with "D", which lets the expected
    // messages be written once for every case.
    if (auto at = said.find(d); at != std::string::npos) said.replace(at, d.size(), "D");
    EXPECT_EQ(said, c.want) << c.name;
    EXPECT_FALSE(fs::exists(f.root + "/" + d)) << c.name;
    EXPECT_FALSE(fs::exists(f.root + "/" + d + ".completion.json")) << c.name;
  }
}

// A build suffix is not part of the version the banner must name.
TEST(RuntimeReconcile, ABuildSuffixPassesTheSmokeGate) {
  // The fake java reports 17.0.10 while the request asks for 17.0.10+7. The gate passes, and the
  // resolved version is the requested one, suffix included.
  Fixture f;
  RuntimeArchive archive("17.0.10");
  ArchiveServer source(archive.bytes());
  auto result =
      reconcile(test_store(f.root), archive.request(source.url(), "17.0.10+7"), source.source(), operation(), f.state);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->version, "17.0.10+7");
}

TEST(RuntimeReconcile, AProtectedRuntimeIsNeverRemoved) {
  // Pinned before the reconcile starts: nothing is even fetched.
  {
    Fixture f;
    RuntimeArchive archive;
    ArchiveServer source(archive.bytes());
    const auto request = archive.request(source.url());
    // The pin is taken before the reconcile, so it is refused up front with no download and
    // nothing on disk to protect.
    f.state.lock()->pin_instance_runtime({request.descriptor.sha256, "instance-1"});
    auto result = reconcile(test_store(f.root), request, source.source(), operation(), f.state);
    EXPECT_EQ(shown(result), "conflict: runtime " + request.descriptor.sha256 +
                                 " is protected by a live lease, reservation, or recovery barrier; refusing reconcile");
    EXPECT_EQ(source.downloads(), 0);
  }
  // A recovery barrier raised while the smoke test runs: the failed
  // runtime stays, record and all, for the next reconcile to test again.
  {
    Fixture f;
    RuntimeArchive archive;
    ArchiveServer source(archive.bytes());
    const auto request = archive.request(source.url());
    const std::string d = request.descriptor.sha256;
    // The runner raises a recovery barrier mid-gate and then reports 11.0.2, which fails the
    // version match. The teardown that would follow is refused because of the barrier. The tree
    // stays, and so does a record with smoke_passed false: the record is on disk before the gate's
    // verdict, and a later reconcile can test it again.
    auto smoke = [&](const std::string&) -> rt::RuntimeResult<std::string> {
      f.state.lock()->add_recovery_barrier("test barrier");
      return std::string("openjdk version \"11.0.2\"");
    };
    auto result = reconcile(test_store(f.root, smoke), request, source.source(), operation(), f.state);
    EXPECT_EQ(shown(result), "conflict: runtime " + d +
                                 " is protected by a live lease, reservation, or recovery barrier; refusing "
                                 "smoke-gated teardown");
    EXPECT_TRUE(fs::exists(f.root + "/" + d + "/bin/java"));
    auto record = rt::runtime_completion_read_json(tamctl_test::read_text(f.root + "/" + d + ".completion.json"));
    ASSERT_TRUE(record);
    EXPECT_FALSE(record->smoke_passed);
  }
}

// Two threads reconcile the same request through one store and one owner state under different
// operation ids. Both must succeed with equal results while the server counts a single download,
// so one of them is served by the tree the other acquired.
TEST(RuntimeReconcile, TwoReconcilesOfOneDigestDownloadOnce) {
  Fixture f;
  RuntimeArchive archive;
  ArchiveServer source(archive.bytes());
  const auto store = test_store(f.root);
  const auto request = archive.request(source.url());
  std::optional<rt::RuntimeResult<rt::ResolvedRuntime>> a, b;
  // a and b are written only inside their own threads and read only after both joins.
  std::thread first([&] { a = reconcile(store, request, source.source(), operation("runtime-a"), f.state); });
  std::thread second([&] { b = reconcile(store, request, source.source(), operation("runtime-b"), f.state); });
  first.join();
  second.join();
  ASSERT_TRUE(*a) << a->error().display();
  ASSERT_TRUE(*b) << b->error().display();
  EXPECT_EQ(**a, **b);
  EXPECT_EQ(source.downloads(), 1);
}

TEST(RuntimeReconcile, CancellingWhileAnotherProcessHoldsTheLockFile) {
  Fixture f;
  RuntimeArchive archive;
  ArchiveServer source(archive.bytes());
  const auto request = archive.request(source.url());
  const std::string d = request.descriptor.sha256;
  // The root must exist before its directory can be opened to take the lock ahead of any
  // reconcile.
  fs::create_directories(f.root);
  // flock conflicts between open file descriptions, as between processes.
  auto dir = platform::posix_file_system().open_directory(f.root);
  ASSERT_TRUE(dir);
  // An exclusive no_wait lock on <digest>.lock is held through a separate open file description
  // for the whole test, so the reconcile cannot take its digest lock.
  auto held = (*dir)->lock_file(d + ".lock", platform::LockMode::exclusive, platform::LockWait::no_wait);
  ASSERT_TRUE(held);
  auto op = operation("runtime-cancelled");
  // After 30 ms the shared cancel flag is set. The reconcile, still unable to take the lock, must
  // return the cancellation and never download.
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds{30});
    op.cancel->store(true);
  });
  auto result = reconcile(test_store(f.root), request, source.source(), op, f.state);
  canceller.join();
  EXPECT_EQ(shown(result), "operation cancelled: runtime-cancelled");
  EXPECT_EQ(source.downloads(), 0);
}

TEST(RuntimeReconcile, StaleTreesAndOwedSmokeTests) {
  // A tree left without its record is removed and acquired again.
  {
    Fixture f;
    RuntimeArchive archive;
    ArchiveServer source(archive.bytes());
    const auto request = archive.request(source.url());
    const std::string d = request.descriptor.sha256;
    // A file under the digest directory with no completion record beside it marks a stale tree.
    // The reconcile removes it, leftover included, and downloads once.
    runtime_test::write_file(f.root + "/" + d + "/leftover", "x");
    auto result = reconcile(test_store(f.root), request, source.source(), operation(), f.state);
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_FALSE(fs::exists(f.root + "/" + d + "/leftover"));
    EXPECT_EQ(source.downloads(), 1);
  }
  // A schema 1 record owes its smoke test: run, then sealed as schema 2.
  {
    Fixture f;
    RuntimeArchive archive;
    ArchiveServer source(archive.bytes());
    const auto request = archive.request(source.url());
    const std::string d = request.descriptor.sha256;
    const auto store = test_store(f.root);
    ASSERT_TRUE(reconcile(store, request, source.source(), operation(), f.state));
    const std::string path = f.root + "/" + d + ".completion.json";
    auto record = rt::runtime_completion_read_json(tamctl_test::read_text(path));
    ASSERT_TRUE(record);
    // Rewriting the record as schema 1 keeps the tree and its inventory. The next reconcile must
    // run the smoke test exactly once, reseal the record as schema 2 with smoke_passed, and
    // download nothing more.
    record->schema = 1;
    runtime_test::write_file(path, rt::runtime_completion_write_json(*record));
    int smokes = 0;
    auto counted = test_store(f.root, [&](const std::string& java) {
      ++smokes;
      return rt::runtime_smoke(tamctl_test::real_services(), java);
    });
    ASSERT_TRUE(reconcile(counted, request, source.source(), operation(), f.state));
    EXPECT_EQ(smokes, 1);
    record = rt::runtime_completion_read_json(tamctl_test::read_text(path));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->schema, 2u);
    EXPECT_TRUE(record->smoke_passed);
    EXPECT_EQ(source.downloads(), 1);
  }
}

TEST(RuntimeReconcile, AnInventoryThatDiffersFromTheArchive) {
  Fixture f;
  // The archive carries lib/extra.so. The descriptor's file list drops it while keeping the
  // archive digest, so the download verifies but the inventory check sees 2 authenticated files
  // against 3 extracted. Staging is emptied and no tree is left under the digest.
  RuntimeArchive archive("17.0.10", {{"lib/extra.so", "x"}});
  ArchiveServer source(archive.bytes());
  auto request = archive.request(source.url());
  std::erase_if(request.descriptor.files, [](const auto& file) { return file.name == "lib/extra.so"; });
  const std::string d = request.descriptor.sha256;
  auto result = reconcile(test_store(f.root), request, source.source(), operation(), f.state);
  EXPECT_EQ(shown(result), "verification mismatch for 'runtime " + d +
                               "' in 'runtime-test': expected 2 authenticated runtime files, found 3 extracted "
                               "runtime files");
  EXPECT_TRUE(fs::is_empty(f.root + "/staging"));
  EXPECT_FALSE(fs::exists(f.root + "/" + d));
}

TEST(RuntimeReconcile, ADownloadThatIsNotTheArchive) {
  Fixture f;
  RuntimeArchive archive;
  // One byte beyond the archive makes the stream longer than the declared size. The download is
  // refused as 'runtime-archive' with "size>N", where N is the archive's length, and staging is
  // left empty.
  ArchiveServer source(archive.bytes() + "x");
  const auto request = archive.request(source.url());
  auto result = reconcile(test_store(f.root), request, source.source(), operation(), f.state);
  EXPECT_EQ(shown(result), fmt::format("verification mismatch for 'runtime-archive' in 'runtime-test': expected "
                                       "size={}/sha256={}, found size>{} (stream exceeded declared size)",
                                       archive.bytes().size(), request.descriptor.sha256, archive.bytes().size()));
  EXPECT_TRUE(fs::is_empty(f.root + "/staging"));
}

}  // namespace
