// A positive check made into a staged launcher generation: the payload
// streamed into staging under its size cap and checked as it arrives,
// unpacked, verified, placed and sealed, then the recovery metadata and the
// journal "staged". Whatever fails writes no journal, leaves the pointer and
// every generation that was there, keeps no payload, and a later apply
// succeeds over what it left.
#include "selfupdate_staging/self_update_apply.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <functional>

#include "crypto/sha256.hpp"
#include "launcher_generations/archive_writer.hpp"
#include "launcher_generations/launcher_generation_fixture.hpp"
#include "platform/testing/fault_file_system.hpp"
#include "platform/testing/fixed_random.hpp"
#include "selfupdate_records/digest_checks.hpp"
#include "selfupdate_records/store_test_support.hpp"
#include "selfupdate_staging/payload_staging.hpp"
#include "support/io_outcome.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace su = launcher_core::selfupdate_staging;
namespace sr = launcher_core::selfupdate_records;
using launcher_core::protocol::CoreError;
using payload_test::gzip;
using payload_test::TarWriter;
using selfupdate_test::posix;
using selfupdate_test::put_text;

// The release URL declared in each outcome; serve() writes the payload at this URL's path below
// the overlay, and size mismatches are reported under this text.
constexpr std::string_view kUrl = "https://releases.tamselgames.com/live/launcher/linux/tamctl.tar.gz";

// Names beneath `dir`, relative and sorted; none when it does not exist.
std::vector<std::string> tree_of(const std::string& dir) {
  std::vector<std::string> names;
  // A missing directory and an empty one both give no names, so a staging directory that was
  // removed or never made compares equal to {}.
  if (!fs::exists(dir)) return names;
  // Directories are listed as well as files, so a nested file shows up as both "lib" and
  // "lib/a.so".
  for (const auto& e : fs::recursive_directory_iterator(dir)) names.push_back(fs::relative(e.path(), dir).string());
  // Sorted because recursive_directory_iterator yields entries in no set order.
  std::sort(names.begin(), names.end());
  return names;
}

// A source that hands its body over in the chunks given, then fails when
// told to.
class ChunkSource final : public launcher_core::network::ArtifactSource {
 public:
  explicit ChunkSource(std::vector<std::string> chunks, std::optional<CoreError> failure = std::nullopt)
      : chunks_(std::move(chunks)), failure_(std::move(failure)) {}
  std::expected<void, CoreError> stream_to_sink(std::string_view,
                                                const launcher_core::network::ChunkSink& sink) const override {
    for (const auto& chunk : chunks_) {
      // The first chunk the sink refuses ends the stream and its error is returned as is, so a
      // payload over its declared size stops at that chunk.
      if (auto taken = sink(chunk); !taken) return taken;
    }
    // The configured failure comes only after every chunk was taken, so a partial body reaches
    // staging first.
    if (failure_) return std::unexpected(*failure_);
    return {};
  }

 private:
  std::vector<std::string> chunks_;
  std::optional<CoreError> failure_;
};

class PayloadStaging : public ::testing::Test {
 protected:
  // The staging of `source` declared as `declared` bytes of `digest`: "ok"
  // or the failure, with what the staging file then holds ("-" for none).
  std::string stage(const ChunkSource& source, std::uint64_t declared, const std::string& digest) {
    auto dir = posix().open_directory(tmp_.path());
    if (!dir) return "cannot open";
    // Stages under the name p.tmp inside the opened temporary directory, with the URL, the
    // declared size and the declared digest.
    auto staged = su::payload_to_staging_file(**dir, "p.tmp", source, {std::string(kUrl), declared, digest});
    // Read whatever the call returned, so removal after a failure is visible in the expected
    // string.
    const std::string left = fs::exists(tmp_ / "p.tmp") ? tamctl_test::read_text(tmp_ / "p.tmp") : "-";
    // with_d is given the temporary path so the messages compare as D/..., wherever the directory
    // was made.
    return (staged ? "ok" : tamctl_test::with_d(staged.error().display(), tmp_.path())) + " | " + left;
  }

  tamctl_test::TempDir tmp_;
};

TEST_F(PayloadStaging, KeepsExactlyTheDeclaredPayloadAndNothingElse) {
  const std::string big(20'000, 'x');
  const std::string mismatch_of_url = "verification mismatch for '" + std::string(kUrl) + "' in 'self-update': ";
  const struct {
    const char* what;
    std::vector<std::string> chunks;
    std::optional<CoreError> failure;
    std::int64_t declared_offset;  // the declared size is the body's plus this
    std::string outcome;
  } cases[] = {
      {"the declared bytes in small chunks", {"abc", "def", "gh"}, {}, 0, "ok | abcdefgh"},
      {"one chunk larger than the buffer", {big}, {}, 0, "ok | " + big},
      {"small chunks around a large one", {"ab", big, "cd"}, {}, 0, "ok | ab" + big + "cd"},
      {"one byte short", {"abc", "def", "gh"}, {}, 1, mismatch_of_url + "expected 9 bytes, found 8 bytes | -"},
      {"one byte more", {"abc", "def", "gh"}, {}, -1, mismatch_of_url + "expected 7 bytes, found larger | -"},
      {"a source that fails on the way", {"abc"}, CoreError(CoreError::Io{"cut"}), 5, "io error: cut | -"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string body;
    for (const auto& chunk : c.chunks) body += chunk;
    // Worked: the body "abcdefgh" is 8 bytes, so an offset of 1 declares 9 and the stream ends
    // short, while -1 declares 7 and the last chunk pushes it past, reported only as larger. The
    // failing source declares 3+5=8, and its own error is what is reported, not the shortfall.
    const auto declared = static_cast<std::uint64_t>(static_cast<std::int64_t>(body.size()) + c.declared_offset);
    // The digest is always the body's, so only the size or the source can fail a case; size
    // failures name the URL while digest failures name the staging file.
    EXPECT_EQ(stage(ChunkSource(c.chunks, c.failure), declared, launcher_core::crypto::sha256_hex(body)), c.outcome);
  }
}

TEST_F(PayloadStaging, APayloadOfAnotherDigestIsRemoved) {
  const std::string digest = launcher_core::crypto::sha256_hex("abc");
  EXPECT_EQ(stage(ChunkSource({"abd"}), 3, digest), "verification mismatch for 'D/p.tmp' in 'self-update': expected " +
                                                        digest + ", found " + launcher_core::crypto::sha256_hex("abd") +
                                                        " | -");
  // The declared digest is compared as given.
  std::string upper = digest;
  // Uppercase hex of the right digest still fails: the declared text is compared without folding
  // case.
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return std::toupper(c); });
  EXPECT_EQ(stage(ChunkSource({"abc"}), 3, upper),
            "verification mismatch for 'D/p.tmp' in 'self-update': expected " + upper + ", found " + digest + " | -");
}

TEST_F(PayloadStaging, APayloadTakesTheLinkAtItsNameAsTheLinkAndIsTheUsersOwn) {
  auto dir = posix().open_directory(tmp_.path());
  ASSERT_TRUE(dir);
  // A link already sits at the staging name, pointing at a file that does not exist.
  fs::create_symlink(tmp_ / "elsewhere", tmp_ / "p.tmp");
  ASSERT_TRUE(su::payload_to_staging_file(**dir, "p.tmp", ChunkSource({"abc", "de"}),
                                          {std::string(kUrl), 5, launcher_core::crypto::sha256_hex("abcde")}));
  // The link itself is replaced by a regular file rather than followed, so nothing appears at its
  // target, and the file is created with owner-only read and write.
  EXPECT_FALSE(fs::is_symlink(tmp_ / "p.tmp"));
  EXPECT_EQ(tamctl_test::read_text(tmp_ / "p.tmp"), "abcde");
  EXPECT_FALSE(fs::exists(tmp_ / "elsewhere"));
  EXPECT_EQ(generation_test::mode_of(tmp_ / "p.tmp"), 0600u);
}

// A data root whose pointer names a generation of version 1.2.3, and a
// payload of version 1.3.0 in an overlay directory at the URL's path.
class Apply : public ::testing::Test {
 protected:
  void SetUp() override {
    // The running generation of version 1.2.3, recorded in the pointer whose text pointer_ keeps
    // for later comparison.
    source_identity_ = generation_test::make_generation(tmp_ / "source", {{"tamctl.AppImage", "1.2.3"}}, "1.2.3");
    ASSERT_TRUE(sr::generation_pointer_write(posix(), layout(), {tmp_ / "source", source_identity_}));
    pointer_ = tamctl_test::read_text(root() + "/current-generation.json");
    // The target generation is built, packed into a gzip tarball and served, so its identity is
    // what the placed copy must match.
    target_identity_ = generation_test::make_generation(tmp_ / "target", kTargetFiles, "1.3.0");
    generation_test::pack(tmp_ / "target", tmp_ / "target.tgz");
    serve(tamctl_test::read_text(tmp_ / "target.tgz"));
  }

  inline static const generation_test::Files kTargetFiles = {{"tamctl.AppImage", "1.3.0"}, {"lib/a.so", "a"}};

  [[nodiscard]] std::string root() const { return tmp_ / "root"; }
  [[nodiscard]] sr::SelfUpdateLayout layout() const { return sr::SelfUpdateLayout::of_root(root()); }
  [[nodiscard]] std::string overlay() const { return tmp_ / "overlay"; }
  // Where a staged target lands: the launcher-generations directory under installs, named by the
  // target's build identity.
  [[nodiscard]] std::string placed() const { return root() + "/installs/launcher-generations/" + target_identity_; }

  // Serves `payload` in the overlay and declares it in the outcome.
  void serve(const std::string& payload) {
    generation_test::write_file(overlay() + "/live/launcher/linux/tamctl.tar.gz", payload);
    // Declares the digest and size of exactly the bytes served, so a case that wants a mismatch
    // changes the outcome after calling serve().
    outcome_.payload_sha256 = launcher_core::crypto::sha256_hex(payload);
    outcome_.payload_size = payload.size();
  }

  [[nodiscard]] su::SelfUpdateApplyInput input() const {
    // The positional values reappear in the records: op-7 as operation_id, 1'700'000'000 as
    // updated_at and created_at, and 4242 as parent_pid; the overlay is where the payload is read
    // from.
    return {layout(),
            outcome_,
            "op-7",
            "live",
            overlay(),
            1'700'000'000,
            4242,
            launcher_core::catalog::OsName::linux,
            launcher_core::catalog::ArchName::x86_64};
  }
  sr::SelfUpdateResult<sr::SelfUpdateJournal> apply(platform::FileSystem& layer) {
    return su::self_update_apply(layer, input(), {http_});
  }
  std::string apply_shown(platform::FileSystem& layer = posix()) {
    auto journal = apply(layer);
    return journal ? "staged" : tamctl_test::with_d(journal.error().display(), tmp_.path());
  }

  // What a failed apply must leave: no journal, no metadata, the pointer as
  // it was, no payload in staging.
  void expect_nothing_recorded() const {
    EXPECT_FALSE(fs::exists(root() + "/self-update-journal.json"));
    EXPECT_FALSE(fs::exists(root() + "/self-update-recovery.json"));
    EXPECT_EQ(tamctl_test::read_text(root() + "/current-generation.json"), pointer_);
    // Only .tmp names count as a payload left behind; other names under staging are not judged
    // here.
    for (const auto& name : tree_of(root() + "/staging/selfupdate")) EXPECT_FALSE(name.ends_with(".tmp")) << name;
  }

  // Every apply syncs a dozen files; the fault walk runs a hundred.
  tamctl_test::TempDir tmp_ = tamctl_test::TempDir::in_memory();
  std::string source_identity_;
  std::string target_identity_;
  std::string pointer_;
  launcher_core::network::HttpClientSettings http_;
  // The digest, build identity and size start empty or zero: serve() in SetUp fills the digest and
  // size, and each test sets build_identity itself.
  su::SelfUpdateCheckOutcome outcome_{"1.3.0", 7, std::string(kUrl), "", "", 1.0, 0.5, 0, true, false, true};
};

TEST_F(Apply, StagesThePlacedSealedGenerationUnderItsJournal) {
  // Without the target's own identity the apply fails on the generation receipt, as the refusal
  // cases show.
  outcome_.build_identity = target_identity_;
  auto journal = apply(posix());
  ASSERT_TRUE(journal) << journal.error().display();
  const std::string digest = outcome_.payload_sha256;
  // The fields the journal and the recovery record share; the source path is the pointer's
  // generation and the target path the placed one.
  const std::string recorded = fmt::format(
      R"("source_version":"1.2.3","target_version":"1.3.0","artifact_digest":"{}","source_build_identity":"{}",)"
      R"("target_build_identity":"{}","source_generation_path":"{}","target_generation_path":"{}",)"
      R"("active_pointer_path":"{}")",
      digest, source_identity_, target_identity_, tmp_ / "source", placed(), root() + "/current-generation.json");
  EXPECT_EQ(tamctl_test::read_text(root() + "/self-update-journal.json"),
            R"({"schema_version":1,"operation_id":"op-7","state":"staged",)" + recorded +
                R"(,"parent_pid":4242,"child_pid":null,"child_process_identity":null,"nonce":null,)"
                R"("updated_at":1700000000,"failure_reason":null})");
  EXPECT_EQ(tamctl_test::read_text(root() + "/self-update-recovery.json"),
            R"({"schema":1,"operation_id":"op-7","channel":"live",)" + recorded + R"(,"created_at":1700000000})");
  // The returned journal equals what a fresh read of the journal file yields.
  EXPECT_EQ(*journal, *sr::journal_read(posix(), layout(), 0).value());
  // Besides the payload's files, the placed generation holds build-identity.json.
  EXPECT_EQ(tree_of(placed()), (std::vector<std::string>{"build-identity.json", "lib", "lib/a.so", "tamctl.AppImage"}));
  // Sealed: no write bit remains on the placed launcher.
  EXPECT_EQ(generation_test::mode_of(placed() + "/tamctl.AppImage") & 0222u, 0u);
  EXPECT_EQ(tree_of(root() + "/staging/selfupdate"), std::vector<std::string>{});
  // Staging does not switch the pointer; it still names the 1.2.3 generation.
  EXPECT_EQ(tamctl_test::read_text(root() + "/current-generation.json"), pointer_);
}

// Each case changes one thing from the good payload: zero and oversized declarations are unusable
// sizes, the digest mismatch names a staging file called by the declared digest plus .tmp, entries
// with .. or a link type are rejected while unpacking, and version and build are judged against
// the generation receipt.
TEST_F(Apply, RefusesAPayloadThatIsNotTheReleaseAndRecordsNothing) {
  const std::string payload = tamctl_test::read_text(tmp_ / "target.tgz");
  const std::string url_mismatch = "verification mismatch for '" + std::string(kUrl) + "' in 'self-update': ";
  const struct {
    const char* what;
    std::function<void()> change;
    std::string failure;
  } cases[] = {
      {"a declared size of 0", [&] { outcome_.payload_size = 0; },
       "invalid argument for 'apply_self_update': launcher payload declares an unusable size"},
      {"a declared size above 1 GiB", [&] { outcome_.payload_size = su::kLauncherPayloadMaxBytes + 1; },
       "invalid argument for 'apply_self_update': launcher payload declares an unusable size"},
      {"another digest", [&] { outcome_.payload_sha256 = std::string(64, 'c'); },
       "verification mismatch for 'D/root/staging/selfupdate/" + std::string(64, 'c') +
           ".tmp' in 'self-update': expected " + std::string(64, 'c') + ", found " +
           launcher_core::crypto::sha256_hex(payload)},
      {"a short payload",
       [&] {
         // Serves one byte less while declaring the full size; serve() alone would have declared
         // the shorter size.
         serve(payload.substr(0, payload.size() - 1));
         outcome_.payload_size = payload.size();
       },
       url_mismatch + fmt::format("expected {} bytes, found {} bytes", payload.size(), payload.size() - 1)},
      {"a longer payload", [&] { outcome_.payload_size = payload.size() - 1; },
       url_mismatch + fmt::format("expected {} bytes, found larger", payload.size() - 1)},
      {"a traversal entry", [&] { serve(gzip(TarWriter().file("../evil", "x").bytes())); },
       "invalid argument for 'apply_self_update': payload archive rejected: parent traversal in '../evil'"},
      {"a link entry", [&] { serve(gzip(TarWriter().file("tamctl.AppImage", "1.3.0").member("lib", '2').bytes())); },
       "invalid argument for 'apply_self_update': payload archive rejected: link entry in tar"},
      {"a generation of another version", [&] { outcome_.version = "1.3.1"; },
       "verification mismatch for 'generation receipt version' in 'self-update': expected 1.3.1, found 1.3.0"},
      {"a generation of another build", [&] { outcome_.build_identity = std::string(64, 'e'); },
       "verification mismatch for 'generation receipt build identity' in 'self-update': expected " +
           std::string(64, 'e') + ", found " + target_identity_},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case starts over from the good payload, version and build identity, since the case
    // before may have changed any of them.
    serve(payload);
    outcome_.version = "1.3.0";
    outcome_.build_identity = target_identity_;
    c.change();
    EXPECT_EQ(apply_shown(), c.failure);
    expect_nothing_recorded();
    // A refused payload is never placed as a generation.
    EXPECT_FALSE(fs::exists(placed()));
  }
  // What they left is replaced by the next apply.
  serve(payload);
  outcome_.version = "1.3.0";
  outcome_.build_identity = target_identity_;
  // Whatever the refused applies left in staging, this apply completes and leaves staging empty.
  EXPECT_EQ(apply_shown(), "staged");
  EXPECT_EQ(tree_of(root() + "/staging/selfupdate"), std::vector<std::string>{});
}

TEST_F(Apply, AGenerationThatWasThereBeforeIsReusedOrLeftAsItIs) {
  outcome_.build_identity = target_identity_;
  ASSERT_EQ(apply_shown(), "staged");
  // With the journal removed, a second apply finds the target already placed; it still stages, and
  // staging ends empty.
  fs::remove(root() + "/self-update-journal.json");
  EXPECT_EQ(apply_shown(), "staged");
  EXPECT_EQ(tree_of(root() + "/staging/selfupdate"), std::vector<std::string>{});

  // Something else under the target's name fails the apply and stays.
  fs::remove(root() + "/self-update-journal.json");
  fs::remove(root() + "/self-update-recovery.json");
  // The placed generation is sealed, so write permission is added back on the directories and the
  // file before one file is changed.
  fs::permissions(placed(), fs::perms::owner_write, fs::perm_options::add);
  fs::permissions(placed() + "/lib", fs::perms::owner_write, fs::perm_options::add);
  fs::permissions(placed() + "/lib/a.so", fs::perms::owner_write, fs::perm_options::add);
  put_text(placed() + "/lib/a.so", "changed");
  // The changed file gives the directory another inventory identity, which the apply compares with
  // the target's and refuses.
  EXPECT_EQ(apply_shown(), "verification mismatch for 'generation inventory identity' in 'self-update': expected " +
                               target_identity_ + ", found " + generation_test::identity_of(placed()));
  // The apply neither repairs nor replaces the generation under the target's name.
  EXPECT_EQ(tamctl_test::read_text(placed() + "/lib/a.so"), "changed");
  expect_nothing_recorded();
}

TEST_F(Apply, NeedsTheGenerationPointer) {
  outcome_.build_identity = target_identity_;
  fs::remove(root() + "/current-generation.json");
  EXPECT_EQ(apply_shown(),
            "invalid argument for 'apply_self_update': no installed generation pointer; installer repair is required");
  // Without a pointer the apply stops before it creates the staging directory.
  EXPECT_FALSE(fs::exists(root() + "/staging"));
}

TEST_F(Apply, AFailureAtAnyStepLeavesWhatTheNextApplyCompletes) {
  outcome_.build_identity = target_identity_;
  // A copy of the root before any apply, restored before each faulted run.
  const std::string clean = tmp_ / "clean";
  fs::copy(root(), clean, fs::copy_options::recursive);
  // A successful apply through a recording layer lists every file operation in order, giving the
  // steps to fault.
  platform::FaultFileSystem counting(posix());
  ASSERT_EQ(apply_shown(counting), "staged");
  const std::vector<std::string> operations = counting.operations();
  const std::string journal = tamctl_test::read_text(root() + "/self-update-journal.json");
  ASSERT_GT(operations.size(), 50u);
  // Worked: with at = 1 the first operation fails with EIO, with at = operations.size() the last;
  // each run starts from the clean copy.
  for (std::size_t at = 1; at <= operations.size(); ++at) {
    SCOPED_TRACE(operations[at - 1]);
    fs::remove_all(root());
    fs::copy(clean, root(), fs::copy_options::recursive);
    platform::FaultFileSystem layer(posix());
    layer.arm({at, platform::FaultFileSystem::FaultKind::fail, EIO});
    auto failed = apply(layer);
    // When the faulted apply reports an error, a journal that exists must be the complete staged
    // one and the pointer unchanged; the journal is then removed before the retry.
    if (!failed) {
      // Only the journal's own write may have reached the disk before it
      // failed: then the journal is the whole staged one.
      if (fs::exists(root() + "/self-update-journal.json")) {
        EXPECT_EQ(tamctl_test::read_text(root() + "/self-update-journal.json"), journal);
      }
      EXPECT_EQ(tamctl_test::read_text(root() + "/current-generation.json"), pointer_);
      fs::remove(root() + "/self-update-journal.json");
    }
    // The retry on the plain layer writes the same journal byte for byte, as its inputs are fixed,
    // and leaves staging empty.
    EXPECT_EQ(apply_shown(), "staged");
    EXPECT_EQ(tamctl_test::read_text(root() + "/self-update-journal.json"), journal);
    EXPECT_EQ(tree_of(root() + "/staging/selfupdate"), std::vector<std::string>{});
  }
}

TEST_F(Apply, ThePreflightLeavesNoProbeAndNamesTheDirectoryThatCannotBeWritten) {
  // 77 names the probe file .selfupdate-writable.77; a passing preflight leaves only the
  // launcher-generations directory it created.
  ASSERT_TRUE(su::self_update_preflight_writable(posix(), layout(), 77));
  EXPECT_EQ(tree_of(root() + "/installs"), std::vector<std::string>{"launcher-generations"});
  EXPECT_FALSE(fs::exists(root() + "/.selfupdate-writable.77"));

  platform::FaultFileSystem layer(posix());
  // Creating the probe in the root fails as read-only, the error names the root, and no probe is
  // left in either directory.
  layer.fail_always("create " + root() + "/.selfupdate-writable.77", EROFS);
  EXPECT_EQ(tamctl_test::with_d(su::self_update_preflight_writable(layer, layout(), 77).error().display(), tmp_.path()),
            "io error: self-update preflight: install location is read-only at D/root: Read-only file system");
  EXPECT_FALSE(fs::exists(root() + "/.selfupdate-writable.77"));
  EXPECT_FALSE(fs::exists(root() + "/installs/launcher-generations/.selfupdate-writable.77"));

  put_text(tmp_ / "file", "");
  EXPECT_EQ(
      tamctl_test::with_d(su::self_update_preflight_writable(posix(), sr::SelfUpdateLayout{root(), tmp_ / "file"}, 77)
                              .error()
                              .display(),
                          tmp_.path()),
      "io error: self-update preflight: directory not creatable at D/file/launcher-generations: Not a directory");
}

TEST(OperationIds, NameTheSecondAndAFreshUuid) {
  platform::FixedRandom random;
  const std::string first = su::self_update_operation_id(1'700'000'000, random);
  const std::string second = su::self_update_operation_id(1'700'000'000, random);
  // Worked: "op-selfup-1700000000-" is 21 characters, so 53 leaves a 32-character suffix.
  EXPECT_EQ(first.size(), 53u);
  EXPECT_TRUE(first.starts_with("op-selfup-1700000000-")) << first;
  // Two ids at the same second differ because the suffix is drawn from the random source on each
  // call.
  EXPECT_NE(first, second);
  // Padding the suffix with 32 zeros to 64 characters lets the lowercase-hex check confirm the
  // suffix is lowercase hex.
  EXPECT_TRUE(sr::is_lower_hex_64(first.substr(21) + std::string(32, '0'))) << first;
}

}  // namespace
