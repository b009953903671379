// The carrier seed: a staged release signed at test time by `openssl`, its
// platform directories laid out as a macOS release build leaves them, and
// each refusal in the order the checks run.
#include "release_signing/carrier_finalize.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "catalog/openssl_signer.hpp"
#include "crypto/sha256.hpp"
#include "platform/file_system.hpp"
#include "support/temp_dir.hpp"

namespace carrier_finalize_test {

namespace rs = launcher_core::release_signing;
namespace c = launcher_core::catalog;
namespace crypto = launcher_core::crypto;
using Kind = rs::SeedEmbedError::Kind;

// Drives finalize_carrier against a temporary release directory that the fixture fills. It holds a
// launcher manifest from launcher_manifest, a sidecar signed over it by the openssl-backed signer,
// and macos-<arch> directories, each with one update archive and an empty bootstrap app bundle. A
// test either checks the returned assets and the three seed files written into each bundle's
// Contents/Resources, or compares the error's debug text. The table tests wipe and rebuild the
// directory and reset request_ for every case, because arrange lambdas write files and change the
// request.
constexpr std::uint64_t kNow = 1'800'000'000;
// The two archives differ in length as well as content (17 and 20 bytes), so each manifest entry
// names its own digest and size and a swapped archive cannot match.
const std::string kArm = "arm archive bytes";
const std::string kIntel = "intel archive bytes!";

struct Entry {
  std::string arch;
  std::string bytes;  // whose digest and size the entry names
};

// Emits one macos entry per Entry, in the order given, each naming the sha256 hex and byte length
// of its bytes; with {{"aarch64", kArm}} the single entry carries size 17. Schema 2 adds a
// rollout_fraction field that schema 1 leaves out, and the doubled braces are fmt escapes for
// literal JSON braces.
std::string launcher_manifest(int schema, const std::vector<Entry>& entries) {
  std::string platforms;
  for (const Entry& entry : entries) {
    // Commas go only between entries, so an empty list gives an empty platforms array.
    if (!platforms.empty()) platforms += ",";
    platforms += fmt::format(
        R"({{"os":"macos","arch":"{}","url":"https://releases.tamselgames.com/live/launcher/{}.app.tar.gz",)"
        R"("sha256":"{}","size":{}}})",
        entry.arch, entry.arch, crypto::sha256_hex(entry.bytes), entry.bytes.size());
  }
  const std::string rollout = schema == 2 ? R"("rollout_fraction":1.0,)" : "";
  return fmt::format(R"({{"schema":{},"purpose":"launcher-release","channel":"live","flavor":"public",)"
                     R"("release_sequence":9,"not_after":2000000000,"key_id":"fixture-key-01","version":"1.4.2",)"
                     R"({}"platforms":[{}]}})",
                     schema, rollout, platforms);
}

// Public: the table cases arrange the directory through it.
class CarrierFinalize : public ::testing::Test {
 public:
  // Each test starts from a request that trusts the fixture key id, the signer's own public key
  // and the live channel, all matching what launcher_manifest writes.
  CarrierFinalize() { request_ = {std::nullopt, "fixture-key-01", signer_.public_key_hex(), "live", kNow}; }

  // Creates any missing parent directories first, then writes in binary mode and truncates
  // whatever file was there.
  void write(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(dir_ / path).parent_path());
    std::ofstream(dir_ / path, std::ios::binary) << bytes;
  }
  std::string read(const std::string& path) const { return tamctl_test::read_text(dir_ / path); }

  // The sidecar is signed over exactly the manifest bytes written, under the launcher role;
  // another key_id gives a sidecar that names a different key but is still made by this signer.
  void stage_manifest(const std::string& manifest, const std::string& key_id = "fixture-key-01") {
    write("launcher-manifest.json", manifest);
    write("launcher-manifest.json.sig", signer_.sidecar(c::SigningRole::launcher, manifest, key_id));
  }
  // Lays out one platform as the release build leaves it: the archive directly in macos-<arch>,
  // and beside it an empty Setup app bundle under bootstrap, which is where the seed files are
  // written.
  void stage_platform(const std::string& arch, const std::string& archive) {
    write("macos-" + arch + "/Tamsel-" + arch + ".app.tar.gz", archive);
    std::filesystem::create_directories(dir_ / ("macos-" + arch + "/bootstrap/Tamsel Setup.app"));
  }
  // The refusal tests compare this with an empty string to show that no seed archive was written.
  std::string seed_file(const std::string& arch, const std::string& name) const {
    return read("macos-" + arch + "/bootstrap/Tamsel Setup.app/Contents/Resources/" + name);
  }

  // Reduces success and every error kind to one string, so the table cases can compare their
  // outcomes the same way.
  std::string failure() const {
    auto outcome = rs::finalize_carrier(platform::posix_file_system(), dir_.path(), request_);
    if (outcome) return "embedded";
    return rs::seed_embed_error_debug(outcome.error());
  }

  catalog_test::OpensslSigner signer_;
  tamctl_test::TempDir dir_;
  rs::SeedEmbedRequest request_;
};

TEST_F(CarrierFinalize, EmbedsEachPlatformInNameOrderAndReadsItBack) {
  const std::string manifest = launcher_manifest(2, {{"x86_64", kIntel}, {"aarch64", kArm}});
  stage_manifest(manifest);
  stage_platform("x86_64", kIntel);
  stage_platform("aarch64", kArm);
  write("windows-x86_64/setup.exe", "not looked at");
  // Older seed files are replaced whole.
  write("macos-x86_64/bootstrap/Tamsel Setup.app/Contents/Resources/initial-generation.app.tar.gz",
        "an older and longer seed archive");

  // Platform directories are visited in name order, so macos-aarch64 comes before macos-x86_64
  // even though the manifest lists x86_64 first.
  auto assets = rs::finalize_carrier(platform::posix_file_system(), dir_.path(), request_);
  ASSERT_TRUE(assets) << rs::seed_embed_error_debug(assets.error());
  EXPECT_EQ(*assets,
            (std::vector<rs::StagedReleaseAsset>{{"macos-aarch64", crypto::sha256_hex(kArm), kArm.size()},
                                                 {"macos-x86_64", crypto::sha256_hex(kIntel), kIntel.size()}}));
  // Each bundle receives its own architecture's archive plus byte-identical copies of the manifest
  // and its sidecar.
  for (const auto& [arch, archive] : {std::pair{"aarch64", kArm}, std::pair{"x86_64", kIntel}}) {
    EXPECT_EQ(seed_file(arch, "initial-generation.app.tar.gz"), archive);
    EXPECT_EQ(seed_file(arch, "initial-generation.manifest.json"), manifest);
    EXPECT_EQ(seed_file(arch, "initial-generation.manifest.json.sig"), read("launcher-manifest.json.sig"));
  }
}

TEST_F(CarrierFinalize, NoPlatformDirectoryWritesNothing) {
  stage_manifest(launcher_manifest(2, {{"aarch64", kArm}}));
  write("linux-x86_64/tamsel.AppImage", "x");
  // With no macos-* directory the call succeeds with no assets, even though the manifest names
  // aarch64 and another platform directory exists.
  auto assets = rs::finalize_carrier(platform::posix_file_system(), dir_.path(), request_);
  ASSERT_TRUE(assets);
  EXPECT_TRUE(assets->empty());
}

TEST_F(CarrierFinalize, AuthenticationFailuresComeFirst) {
  const std::string manifest = launcher_manifest(2, {{"aarch64", kArm}});
  const struct {
    std::string name;
    std::function<void(CarrierFinalize&)> arrange;
    std::string debug;
  } cases[] = {
      {"no manifest, no sidecar", [](CarrierFinalize&) {},
       R"(Io { detail: "seed manifest unreadable: No such file or directory" })"},
      {"no sidecar", [&](CarrierFinalize& t) { t.write("launcher-manifest.json", manifest); }, "MissingSidecar"},
      {"a sidecar that is not one",
       [&](CarrierFinalize& t) {
         t.write("launcher-manifest.json", manifest);
         t.write("launcher-manifest.json.sig", "[]");
       },
       R"(AuthFailed { detail: "seed sidecar rejected before any field is trusted: )"},
      {"a sidecar naming another key", [&](CarrierFinalize& t) { t.stage_manifest(manifest, "other-key"); },
       R"(AuthFailed { detail: "seed sidecar key is not the caller-selected release trust" })"},
      {"a public key that is not one",
       [&](CarrierFinalize& t) {
         t.stage_manifest(manifest);
         t.request_.public_key_hex = "zz";
       },
       R"(AuthFailed { detail: "seed manifest rejected: )"},
      {"another channel",
       [&](CarrierFinalize& t) {
         t.stage_manifest(manifest);
         t.request_.channel = "beta";
       },
       R"(AuthFailed { detail: "seed manifest rejected: )"},
      {"a schema-1 manifest",
       [&](CarrierFinalize& t) {
         t.stage_manifest(launcher_manifest(1, {{"aarch64", kArm}}));
       },
       R"(AuthFailed { detail: "seed boundary requires a schema-2 manifest, found schema 1" })"},
  };
  // Every case starts from an empty directory and a fresh request, because earlier arrange lambdas
  // wrote files or changed request_.
  for (const auto& c : cases) {
    std::filesystem::remove_all(dir_.path());
    std::filesystem::create_directories(dir_.path());
    request_ = {std::nullopt, "fixture-key-01", signer_.public_key_hex(), "live", kNow};
    // A valid platform is staged in each case, so the only cause of failure is the authentication
    // fault that the case adds.
    stage_platform("aarch64", kArm);
    c.arrange(*this);
    const std::string debug = failure();
    // A prefix match, because some details end in text from the sidecar or manifest verifier that
    // this test does not pin.
    EXPECT_TRUE(debug.starts_with(c.debug)) << c.name << ": " << debug;
    // No authentication failure may leave a seed archive in the bundle.
    EXPECT_EQ(seed_file("aarch64", "initial-generation.app.tar.gz"), "") << c.name;
  }
}

TEST_F(CarrierFinalize, PlatformFailuresNameTheirDirectory) {
  const struct {
    std::string name;
    std::string manifest;
    std::function<void(CarrierFinalize&)> arrange;
    std::string debug;
  } cases[] = {
      {"no entry for the architecture", launcher_manifest(2, {{"aarch64", kArm}}),
       [](CarrierFinalize& t) { t.stage_platform("x86_64", kIntel); },
       R"(AuthFailed { detail: "authenticated seed manifest has no entry for macos-x86_64" })"},
      {"an architecture no entry can carry", launcher_manifest(2, {{"aarch64", kArm}}),
       [](CarrierFinalize& t) { t.stage_platform("arm64", kArm); },
       R"(AuthFailed { detail: "authenticated seed manifest has no entry for macos-arm64" })"},
      {"two archives", launcher_manifest(2, {{"aarch64", kArm}}),
       [](CarrierFinalize& t) {
         // A second archive beside the first makes the archive ambiguous, and this is refused like
         // a missing one.
         t.stage_platform("aarch64", kArm);
         t.write("macos-aarch64/second.app.tar.gz", kArm);
       },
       R"(NoUpdateArchive { platform: "macos-aarch64" })"},
      {"no archive", launcher_manifest(2, {{"aarch64", kArm}}),
       [](CarrierFinalize& t) { std::filesystem::create_directories(t.dir_ / "macos-aarch64/bootstrap/A.app"); },
       R"(NoUpdateArchive { platform: "macos-aarch64" })"},
      {"the right digest with another size", launcher_manifest(2, {{"aarch64", kArm}}),
       [](CarrierFinalize& t) {
         t.stage_platform("aarch64", kArm);
         t.write("launcher-manifest.json", "");
         // The manifest keeps kArm's true digest but claims 18 bytes, so only the size comparison
         // can refuse the staged 17-byte archive.
         const std::string manifest = fmt::format(
             R"({{"schema":2,"purpose":"launcher-release","channel":"live","flavor":"public","release_sequence":9,)"
             R"("not_after":2000000000,"key_id":"fixture-key-01","version":"1.4.2","rollout_fraction":1.0,)"
             R"("platforms":[{{"os":"macos","arch":"aarch64","url":"https://releases.tamselgames.com/live/a",)"
             R"("sha256":"{}","size":{}}}]}})",
             crypto::sha256_hex(kArm), kArm.size() + 1);
         t.stage_manifest(manifest);
       },
       R"(ArchiveMismatch { platform: "macos-aarch64" })"},
      {"no bootstrap directory", launcher_manifest(2, {{"aarch64", kArm}}),
       [](CarrierFinalize& t) { t.write("macos-aarch64/a.app.tar.gz", kArm); },
       R"(NoUpdateArchive { platform: "macos-aarch64" })"},
      {"two bootstrap bundles", launcher_manifest(2, {{"aarch64", kArm}}),
       [](CarrierFinalize& t) {
         // A second .app under bootstrap makes the target bundle ambiguous, and this is reported
         // as NoUpdateArchive, the same as a missing bootstrap directory.
         t.stage_platform("aarch64", kArm);
         std::filesystem::create_directories(t.dir_ / "macos-aarch64/bootstrap/Other.app");
       },
       R"(NoUpdateArchive { platform: "macos-aarch64" })"},
  };
  // Unlike the authentication cases, these messages are compared exactly: each platform failure
  // names its directory.
  for (const auto& c : cases) {
    std::filesystem::remove_all(dir_.path());
    std::filesystem::create_directories(dir_.path());
    stage_manifest(c.manifest);
    c.arrange(*this);
    EXPECT_EQ(failure(), c.debug) << c.name;
  }
}

TEST_F(CarrierFinalize, AFailureKeepsTheSeedsBeforeIt) {
  stage_manifest(launcher_manifest(2, {{"aarch64", kArm}, {"x86_64", kIntel}}));
  stage_platform("aarch64", kArm);
  // x86_64 is given the arm archive, whose digest and size differ from those its x86_64 entry
  // names.
  stage_platform("x86_64", kArm);  // not the archive its entry names
  EXPECT_EQ(failure(), R"(ArchiveMismatch { platform: "macos-x86_64" })");
  // aarch64 is handled first, and its seed stays in place after the later failure, with nothing
  // rolled back.
  EXPECT_EQ(seed_file("aarch64", "initial-generation.app.tar.gz"), kArm);
}

TEST(SeedEmbedError, DebugFormQuotesItsText) {
  // Backslashes, quotes and newlines in the detail come out escaped, while a kind that carries no
  // detail prints as its bare name.
  EXPECT_EQ(rs::seed_embed_error_debug({Kind::io, "C:\\seed \"x\"\n"}), R"(Io { detail: "C:\\seed \"x\"\n" })");
  EXPECT_EQ(rs::seed_embed_error_debug({Kind::missing_sidecar, ""}), "MissingSidecar");
}

}  // namespace carrier_finalize_test
