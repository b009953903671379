/*
 * Tests the staging of an artifact's bytes into a capability-bound staging directory. The fixture
 * binds tmp/staging, holds a real install file table and a cancel flag, and serves artifacts from
 * a plain-HTTP loopback site. Its stage helper passes all of these to install::stage_artifact_file
 * under operation id "op-7". The tests check that size and digest must match, that a cut transfer,
 * a cancel or an unsafe name fails and leaves no file behind, and how staged_stream_to_file words
 * each fault. They also check how progress is paced on a manual clock, and how per-artifact
 * progress adds into one shared total, across threads too.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>

#include "cap_dir/cap_bind.hpp"
#include "crypto/sha256.hpp"
#include "install/artifact_staging.hpp"
#include "network/download_progress.hpp"
#include "network/loopback_fetch.hpp"
#include "network/staged_file_sink.hpp"
#include "platform/testing/fault_file_system.hpp"
#include "support/io_outcome.hpp"
#include "support/temp_dir.hpp"

namespace launcher_core::network {
namespace {

using namespace std::chrono_literals;
using protocol::CoreError;
using tamctl_test::TempDir;
using test_support::Reply;
namespace fs = std::filesystem;

// size and sha256 are both derived from body, so they always agree. A test serves other bytes than
// body to provoke a mismatch.
catalog::Artifact artifact_of(std::string name, std::string url, std::string_view body) {
  catalog::Artifact artifact;
  artifact.name = std::move(name);
  artifact.url = std::move(url);
  artifact.sha256 = crypto::sha256_hex(body);
  artifact.size = body.size();
  return artifact;
}

// The expected side is the declared "size=N/sha256=hex", for example "size=20/sha256=…" for the
// 20-byte body. found is what the stream showed.
CoreError mismatch(const catalog::Artifact& artifact, std::string found) {
  return CoreError::VerificationMismatch{
      "op-7", artifact.name, "size=" + std::to_string(artifact.size) + "/sha256=" + artifact.sha256, std::move(found)};
}

// Every regular file beneath `root`, relative, with its bytes.
std::map<std::string, std::string> files_under(const std::string& root) {
  std::map<std::string, std::string> files;
  // Only regular files are kept, so directories left behind, such as "lib", don't count. An empty
  // map means that nothing was staged.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file())
      files[fs::relative(entry.path(), root).string()] = tamctl_test::read_text(entry.path());
  }
  return files;
}

// A staging directory and the loopback release site.
class StagedDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The staging directory is created if missing. A failed bind ends the test before staging, an
    // optional filled only here, is ever dereferenced.
    auto bound = cap_dir::cap_bind_path(platform::posix_file_system(), tmp / "staging", cap_dir::CreateMissing::yes);
    ASSERT_TRUE(bound.has_value());
    staging.emplace(std::move(*bound));
  }

  std::expected<void, CoreError> stage(const ArtifactSource& source, const catalog::Artifact& artifact,
                                       const ProgressCallback* progress = nullptr) {
    // Every error from this path names "op-7". progress may be null when no reports are wanted.
    return install::stage_artifact_file(source, *staging, *install_fs, artifact, "op-7", cancel, progress);
  }

  TempDir tmp;
  std::optional<cap_dir::CapDir> staging;
  // A real table on the system clock; the pacing test builds its own on a manual clock.
  std::shared_ptr<const stored_files::InstallFs> install_fs =
      stored_files::real_install_fs(platform::posix_file_system(), platform::system_clock());
  std::atomic<bool> cancel{false};
  // false selects plain HTTP, so the fixture needs no test certificates.
  testing::LoopbackSite site{false};
};

TEST_F(StagedDownloadTest, AnArtifactOfTheDeclaredSizeAndDigestIsStagedUnderItsName) {
  const std::string body(300'000, 'j');
  Reply reply;
  reply.body = body;
  site.server.route("/live/a.jar", reply);
  const GuardedFetcher fetcher = site.fetcher();
  // The name "lib/a.jar" stages into a subdirectory, and files_under then shows only the finished
  // file, with no part file beside it.
  ASSERT_TRUE(stage(fetcher, artifact_of("lib/a.jar", site.url("/live/a.jar"), body)).has_value());
  EXPECT_EQ(files_under(staging->path()), (std::map<std::string, std::string>{{"lib/a.jar", body}}));
}

// The found texts distinguish the causes. An extra byte gives "size>20". A 404 page of 9 bytes is
// judged as a short body, not as an HTTP failure. An empty body is short of its 10 declared bytes.
// A body of the right size but the wrong bytes reports the digest of what arrived.
TEST_F(StagedDownloadTest, AWrongSizeOrDigestIsRefusedAndLeavesNothing) {
  const std::string body = "0123456789abcdefghij";  // 20 bytes
  const struct {
    const char* what;
    Reply reply;
    catalog::Artifact artifact;
    std::string found;
  } cases[] = {
      {"one byte over", Reply{.body = body + "!"}, artifact_of("a.bin", site.url("/a"), body),
       "size>20 (stream exceeded declared size)"},
      {"an error page, shorter", Reply{.status = 404, .body = "not found"}, artifact_of("a.bin", site.url("/a"), body),
       "size=9 of 20 declared bytes (short stream)"},
      {"an empty body", Reply{.body = ""}, artifact_of("a.bin", site.url("/a"), "0123456789"),
       "size=0 of 10 declared bytes (short stream)"},
      {"another digest", Reply{.body = "0123456789ABCDEFGHIJ"}, artifact_of("a.bin", site.url("/a"), body),
       "size=20/sha256=" + crypto::sha256_hex("0123456789ABCDEFGHIJ")},
  };
  const GuardedFetcher fetcher = site.fetcher();
  for (const auto& c : cases) {
    // The same path is re-routed for each case while one fetcher is reused; staging must be empty
    // again after every refusal.
    site.server.route("/a", c.reply);
    auto staged = stage(fetcher, c.artifact);
    ASSERT_FALSE(staged.has_value()) << c.what;
    EXPECT_EQ(staged.error(), mismatch(c.artifact, c.found)) << c.what << ": " << staged.error().display();
    EXPECT_TRUE(files_under(staging->path()).empty()) << c.what;
  }
}

TEST_F(StagedDownloadTest, ATransferCutShortOfItsContentLengthIsAnIoErrorAndLeavesNothing) {
  const std::string body = "0123456789";
  // The server promises 10 bytes but sends 4. This is expected as an Io error from the transfer,
  // not as a verification mismatch.
  site.server.route("/cut", Reply{.body = body.substr(0, 4), .content_length = 10});
  auto staged = stage(site.fetcher(), artifact_of("cut.bin", site.url("/cut"), body));
  ASSERT_FALSE(staged.has_value());
  EXPECT_TRUE(staged.error().is<CoreError::Io>()) << staged.error().display();
  EXPECT_TRUE(files_under(staging->path()).empty());
}

TEST_F(StagedDownloadTest, CancellingMidDownloadEndsAtTheNextChunkAndLeavesNoPartFile) {
  const std::string body(8 << 20, 'c');
  site.server.route("/big", Reply{.body = body});
  std::uint64_t reported = 0;
  // The first progress report sets the cancel flag. Staging must then stop with Cancelled while
  // reported lies strictly between 0 and the 8 MiB size, and no part file may remain.
  const ProgressCallback cancel_on_first_report = [&](std::uint64_t done, std::uint64_t) {
    reported = done;
    cancel = true;
  };
  auto staged = stage(site.fetcher(), artifact_of("lib/big.bin", site.url("/big"), body), &cancel_on_first_report);
  ASSERT_FALSE(staged.has_value());
  EXPECT_EQ(staged.error(), CoreError(CoreError::Cancelled{"op-7"}));
  EXPECT_GT(reported, 0u);
  EXPECT_LT(reported, body.size());
  EXPECT_TRUE(files_under(staging->path()).empty());
}

// A foreign file at "lib/a.jar.part" makes "lib/a.jar" fail as an escape. Names with ".." or an
// absolute path are refused by the name checks. The foreign file must survive unchanged, and /x
// must see no requests, so every refusal here comes before any fetch.
TEST_F(StagedDownloadTest, AnEntryAlreadyAtThePartNameOrAnUnsafeNameIsRefused) {
  const std::string body = "bytes";
  site.server.route("/x", Reply{.body = body});
  fs::create_directories(tmp / "staging/lib");
  { std::ofstream(tmp / "staging/lib/a.jar.part") << "someone else's"; }
  const struct {
    std::string name;
    CoreError error;
  } cases[] = {
      {"lib/a.jar", CoreError::InvalidArgument{"install_update", "artifact escapes its staging root: lib/a.jar"}},
      {"lib/../a.jar",
       CoreError::InvalidArgument{"install_update", "artifact name rejected: artifact name escapes its scope"}},
      {"/etc/a.jar", CoreError::InvalidArgument{"install_update", "artifact name rejected: artifact name is absolute"}},
  };
  for (const auto& c : cases) {
    auto staged = stage(site.fetcher(), artifact_of(c.name, site.url("/x"), body));
    ASSERT_FALSE(staged.has_value()) << c.name;
    EXPECT_EQ(staged.error(), c.error) << staged.error().display();
  }
  EXPECT_EQ(files_under(staging->path()), (std::map<std::string, std::string>{{"lib/a.jar.part", "someone else's"}}));
  EXPECT_EQ(site.server.requests("/x"), 0u);
}

// Chunks handed over with the clock moved before each one.
class ScriptedSource final : public ArtifactSource {
 public:
  // clock_ is kept as a pointer, so the caller's clock must outlive the source. The URL argument
  // is ignored.
  ScriptedSource(platform::ManualClock& clock, std::vector<std::pair<std::chrono::milliseconds, std::string>> script)
      : clock_(&clock), script_(std::move(script)) {}
  std::expected<void, CoreError> stream_to_sink(std::string_view, const ChunkSink& sink) const override {
    // The clock is advanced before each chunk is handed over, so a stage that paces by time sees
    // the delay as coming before that chunk. The first failing sink result is returned at once,
    // and later chunks are never offered.
    for (const auto& [after, chunk] : script_) {
      clock_->advance(after);
      if (auto sunk = sink(chunk); !sunk) return sunk;
    }
    return {};
  }

 private:
  platform::ManualClock* clock_;
  std::vector<std::pair<std::chrono::milliseconds, std::string>> script_;
};

// A road that words the faults of its staged files itself (as the
// self-update does) gets its own words for each; the chunk that would take
// a file past its declared size never reaches it.
TEST_F(StagedDownloadTest, EachFaultIsInTheWordsOfItsRoadAndAChunkPastTheSizeIsNeverWritten) {
  const StagedFileWording words = [](StagedFault fault, const StagedFaultFacts& facts) -> CoreError {
    constexpr const char* kFaults[] = {"larger", "shorter", "other digest", "write failed", "sync failed"};
    // Builds "<fault> after <written> of <size> at <path>", adds the digest only when facts carry
    // one, and adds ": reason" only when an underlying error is given.
    return CoreError::Io{fmt::format(
        "{} after {} of {} at {}{}{}", kFaults[static_cast<int>(fault)], facts.written, facts.artifact.size, facts.path,
        facts.digest.empty() ? "" : " " + std::string(facts.digest), facts.error ? ": " + facts.error->reason() : "")};
  };
  const struct {
    const char* what;
    std::vector<std::string> chunks;
    std::string fault;  // an operation of the file layer failed on the staged file
    std::string outcome;
  } cases[] = {
      {"the declared bytes", {"ab", "cde"}, "", "ok | abcde"},
      {"a chunk past the size", {"abc", "defg"}, "", "io error: larger after 3 of 5 at D/f | abc"},
      {"short", {"abc"}, "", "io error: shorter after 3 of 5 at D/f | abc"},
      {"another digest",
       {"abcdX"},
       "",
       "io error: other digest after 5 of 5 at D/f " + crypto::sha256_hex("abcdX") + " | abcdX"},
      {"a write fails",
       {"ab", "cde"},
       "write",
       "io error: write failed after 0 of 5 at D/f: No space left on device | "},
      {"the flush fails",
       {"ab", "cde"},
       "fsync",
       "io error: sync failed after 5 of 5 at D/f: No space left on device | abcde"},
  };
  // Each case gets a fresh file "f" and a fault layer over the posix file system. When fault is
  // set, every write or fsync on that path fails with ENOSPC. The outcomes show the rules: the
  // 4-byte chunk that would take 3 bytes to 7 is never written, so "abc" stays. A failed write
  // leaves the file empty. A failed fsync comes after all 5 bytes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(tmp / "f");
    platform::FaultFileSystem layer(platform::posix_file_system());
    if (!c.fault.empty()) layer.fail_always(c.fault + " " + tmp / "f", ENOSPC);
    auto dir = layer.open_directory(tmp.path());
    ASSERT_TRUE(dir);
    auto file = (*dir)->create_file("f", platform::kPrivateFileMode);
    ASSERT_TRUE(file);
    platform::ManualClock clock;
    std::vector<std::pair<std::chrono::milliseconds, std::string>> script;
    for (const auto& chunk : c.chunks) script.emplace_back(0ms, chunk);
    // The artifact declares the 5 bytes "abcde". The expected texts write the temporary directory
    // as D.
    auto staged = staged_stream_to_file(ScriptedSource(clock, script), artifact_of("f", "https://x/f", "abcde"), **file,
                                        StagedStream{.operation_id = "op-7", .wording = words});
    (void)(*file)->close();
    EXPECT_EQ(tamctl_test::with_d(staged ? std::string("ok") : staged.error().display(), tmp.path()) + " | " +
                  tamctl_test::read_text(tmp / "f"),
              c.outcome);
  }
}

// With 250 ms pacing, the first case goes like this. 10 is reported at t=0. 20 at t=100 and 30 at
// t=200 are held back. 40 at t=300 is reported, and so is 50 at t=600. 60 at t=650 comes only 50
// ms later but is the end, so it is reported. In the second case, the final 20 is reported once,
// not twice. A single whole-body chunk gives one report.
TEST_F(StagedDownloadTest, ProgressIsReportedAtOnceThenAtMostEveryIntervalAndOnceAtTheEnd) {
  const std::string ten(10, 'p');
  const struct {
    std::vector<std::pair<std::chrono::milliseconds, std::string>> script;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
  } cases[] = {
      {{{0ms, ten}, {100ms, ten}, {100ms, ten}, {100ms, ten}, {300ms, ten}, {50ms, ten}},
       {{10, 60}, {40, 60}, {50, 60}, {60, 60}}},
      {{{0ms, ten}, {300ms, ten}}, {{10, 20}, {20, 20}}},
      {{{0ms, ten + ten}}, {{20, 20}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    platform::ManualClock clock;
    std::string body;
    for (const auto& step : c.script) body += step.second;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
    const ProgressCallback record = [&](std::uint64_t done, std::uint64_t total) { reports.emplace_back(done, total); };
    // Distinct names keep one case's staged file from colliding with an earlier case's.
    const std::string name = "f" + std::to_string(n++) + ".bin";
    // The install file table paces the progress on its clock.
    const auto paced_fs = stored_files::real_install_fs(platform::posix_file_system(), clock);
    auto staged = install::stage_artifact_file(ScriptedSource(clock, c.script), *staging, *paced_fs,
                                               artifact_of(name, "https://h.example/" + name, body), "op-7", cancel,
                                               &record, ProgressPacing{250ms});
    ASSERT_TRUE(staged.has_value()) << staged.error().display();
    EXPECT_EQ(reports, c.reports) << name;
  }
}

// Each aggregator remembers its artifact's last count and adds only the rise to the shared total,
// which reports on every call. A smaller count adds nothing but becomes the new base. So 120 after
// 80 adds 40, and the total goes from 150 to 190.
TEST(DownloadProgressTest, ParallelArtifactsAddOnlyWhatEachGained) {
  std::vector<std::uint64_t> totals;
  auto shared = std::make_shared<DownloadProgressTotal>(
      [&](std::uint64_t done, std::uint64_t total) {
        EXPECT_EQ(total, 500u);
        totals.push_back(done);
      },
      500);
  DownloadProgressAggregator a(shared), b(shared);
  aggregate_download_progress(a, 100, 300);
  aggregate_download_progress(b, 50, 200);
  aggregate_download_progress(a, 100, 300);  // repeated: nothing added
  aggregate_download_progress(a, 80, 300);   // smaller: nothing added
  aggregate_download_progress(a, 120, 300);  // 40 more than the last count seen
  EXPECT_EQ(totals, (std::vector<std::uint64_t>{100, 150, 150, 150, 190}));
}

TEST(DownloadProgressTest, ReportsFromSeveralThreadsNeverDecrease) {
  std::vector<std::uint64_t> totals;  // appended under the aggregate's lock
  auto shared =
      std::make_shared<DownloadProgressTotal>([&](std::uint64_t done, std::uint64_t) { totals.push_back(done); }, 4000);
  std::vector<std::unique_ptr<DownloadProgressAggregator>> artifacts;
  std::vector<std::thread> threads;
  // Each thread owns one aggregator over the shared total. The reports must never go down and must
  // end at 4 × 1000 = 4000.
  for (int t = 0; t < 4; ++t) artifacts.push_back(std::make_unique<DownloadProgressAggregator>(shared));
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (std::uint64_t done = 1; done <= 1000; ++done) aggregate_download_progress(*artifacts[t], done, 1000);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(std::is_sorted(totals.begin(), totals.end()));
  EXPECT_EQ(totals.back(), 4000u);
}

}  // namespace
}  // namespace launcher_core::network
