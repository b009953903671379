// The demo release generator: what it makes passes the owner's own checks,
// each artifact lies under its URL path in the overlay folder with the size
// and digest its manifest names, and it never empties a folder it did not
// make.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "catalog/game_manifest.hpp"
#include "crypto/sha256.hpp"
#include "integration/owner_daemons.hpp"
#include "integration/run_binary.hpp"
#include "support/temp_dir.hpp"
#include "url/url.hpp"

namespace {

namespace fs = std::filesystem;
using tamctl_test::read_text;
using tamctl_test::run_tamctl;
using tamctl_test::RunResult;

// The generator is a Python script from the source tree. make_release runs it with python3 as the
// program, so the script path is the first argument.
const std::string kGenerator = std::string(TAMCTL_SOURCE_DIR) + "/demo/make_release.py";

class DemoRelease : public ::testing::Test {
 protected:
  // Stops whatever owner daemons the --root commands left under root_, before the temporary
  // folders are removed.
  ~DemoRelease() override { tamctl_test::stop_owner_daemons(root_.path()); }

  RunResult make_release(std::vector<std::string> extra = {}) {
    // The client jar is rewritten with fixed bytes before each run; the artifact test later reads
    // those bytes back from the release.
    std::ofstream(files_ / "client.jar") << "the client's bytes";
    std::vector<std::string> args{kGenerator, "--client-jar", files_ / "client.jar", "--out", out()};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_tamctl(args, {.program = "/usr/bin/python3"});
  }
  std::string out() const { return files_ / "release"; }
  std::string manifest() const { return out() + "/origin/tamsel/live/manifest.json"; }
  RunResult verify_manifest() {
    // The manifest is checked against the .sig file beside it, expecting a linux/x86_64 platform.
    return run_tamctl({"--dev", "--root", root_.path(), "dev.verify_manifest", manifest(), manifest() + ".sig",
                       "--expect-os", "linux", "--expect-arch", "x86_64"});
  }

  tamctl_test::TempDir root_;
  tamctl_test::TempDir files_;
};

// Each case reruns the generator into the same folder, which it allows for its own earlier output.
// The first not-after leaves both documents valid. The second must be reported expired by both
// checks. Only the catalog answer carries a null reason when valid.
TEST_F(DemoRelease, ItsDocumentsPassTheOwnersChecksUntilTheyExpire) {
  const struct {
    std::string not_after;
    std::string manifest_answer;
    std::string catalog_answer;
  } cases[] = {
      {"4102444800", "{\"valid\":true}\n", "{\"valid\":true,\"reason\":null}\n"},
      {"1", "{\"valid\":false,\"reason\":\"expired\"}\n", "{\"valid\":false,\"reason\":\"expired\"}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.not_after);
    auto made = make_release({"--not-after", c.not_after});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    // With no --sequence, the first release is numbered #1.
    EXPECT_NE(made.out.find("release tamsel/live #1: manifest "), std::string::npos) << made.out;

    auto manifest_answer = verify_manifest();
    EXPECT_EQ(manifest_answer.out, c.manifest_answer) << manifest_answer.err;
    auto catalog_answer =
        run_tamctl({"--dev", "--root", root_.path(), "dev.validate_catalog", out() + "/origin/catalog.json"});
    EXPECT_EQ(catalog_answer.out, c.catalog_answer) << catalog_answer.err;
  }
}

TEST_F(DemoRelease, EachArtifactLiesUnderItsUrlPathWithTheSizeAndDigestItsManifestNames) {
  ASSERT_EQ(make_release().exit_code, 0);
  auto parsed = launcher_core::catalog::parse_game_manifest_json(read_text(manifest()));
  ASSERT_TRUE(parsed.has_value());
  ASSERT_EQ(parsed->platforms.size(), 1u);
  const auto& artifacts = parsed->platforms[0].artifacts;
  ASSERT_FALSE(artifacts.empty());
  EXPECT_EQ(artifacts[0].name, "lib/demo-client.jar");
  // The jar's bytes must appear unchanged at the first artifact's place under
  // artifacts/live/tamsel.
  EXPECT_EQ(read_text(out() + "/artifacts/live/tamsel/lib/demo-client.jar"), "the client's bytes");
  for (const auto& artifact : artifacts) {
    SCOPED_TRACE(artifact.name);
    auto url = launcher_core::url::Url::parse(artifact.url);
    ASSERT_TRUE(url.has_value());
    // The artifacts folder mirrors the URL paths, so appending pathname() to it finds each file
    // whatever the host. The file's size and SHA-256 must equal what the manifest names.
    const std::string bytes = read_text(out() + "/artifacts" + url->pathname());
    EXPECT_EQ(bytes.size(), artifact.size);
    EXPECT_EQ(launcher_core::crypto::sha256_hex(bytes), artifact.sha256);
  }
}

TEST_F(DemoRelease, ItRemakesItsOwnFolderButNeverEmptiesAnotherOne) {
  ASSERT_EQ(make_release().exit_code, 0);
  // Generating over its own earlier release succeeds, and the manifest then carries the new
  // sequence.
  ASSERT_EQ(make_release({"--sequence", "2"}).exit_code, 0);
  EXPECT_NE(read_text(manifest()).find("\"release_sequence\":2,"), std::string::npos);

  // A recreated folder holding a foreign notes.txt is neither empty nor a demo release. The
  // generator must exit 1, explain why on stderr and leave the file in place.
  fs::remove_all(out());
  fs::create_directories(out());
  std::ofstream(out() + "/notes.txt") << "mine";
  auto refused = make_release();
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err, out() + " is neither empty nor an earlier demo release; refusing to replace it\n");
  EXPECT_EQ(read_text(out() + "/notes.txt"), "mine");
}

}  // namespace
