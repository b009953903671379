/*
 * Tests launch_bundle_verify and launch_classpath against generations built on disk. The JARs are
 * made by the real `jar` and `zip` tools through the shell, so their manifests have the line ends
 * and folding those tools produce. Each case starts from a fresh Generation, changes one thing,
 * and compares the displayed error text exactly. Every verify call passes kMain as the client
 * contract and "op-1" as the operation, and the mismatch helper builds the expected message around
 * those values. FaultFileSystem makes chosen file-layer operations fail, to check how entries the
 * walk cannot read are named.
 */
#include "launch/launch_bundle.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "generation_fixture.hpp"
#include "platform/file_system.hpp"
#include "platform/testing/fault_file_system.hpp"

namespace launcher_core::launch {
namespace {

namespace fs = std::filesystem;
using launch_test::Generation;

// The client contract's entry point. verify passes it as the contract and also as the default main
// class, so a conflict only appears when a case passes a different main_class.
constexpr const char* kMain = "net.openplay.client.OpenPlay";

// A fatal assertion in a void helper returns only from the helper. The command text goes into the
// failure message so the failing tool call can be seen.
void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// Tools build the JARs, as a release would: `jar` writes its manifest with
// CRLF line ends and folds long lines; `zip` makes archives without one.
class Jars {
 public:
  // Every JAR built later writes its Main.class into this shared content/pkg directory, so each
  // call overwrites the same files.
  explicit Jars(const std::string& dir) : dir_(dir) { fs::create_directories(dir_ + "/content/pkg"); }

  // Builds a JAR whose manifest names pkg.Main and the given Class-Path. With the default empty
  // flags, `jar` packs all of content/ and writes the manifest in its own form. With flags, `zip`
  // packs only a hand-written META-INF.
  std::string with_class_path(const std::string& name, const std::string& class_path, const char* zip_flags = "") {
    const std::string manifest = dir_ + "/" + name + ".mf";
    // Written with one LF-ended Class-Path line. Only the `jar` path rewrites it; zipped cases
    // keep these bytes exactly.
    std::ofstream(manifest) << "Main-Class: pkg.Main\nClass-Path: " << class_path << "\n";
    std::ofstream(dir_ + "/content/pkg/Main.class") << "not really a class";
    const std::string jar = dir_ + "/" + name;
    if (std::string(zip_flags).empty()) {
      // `.` packs everything under content/, including a readme.txt left there by an earlier
      // without_manifest call.
      run("cd " + dir_ + "/content && jar --create --file " + jar + " --manifest " + manifest + " . >/dev/null");
    } else {
      // zip with the manifest written by hand, so the flags decide the format.
      fs::create_directories(dir_ + "/raw-" + name + "/META-INF");
      // raw-<name> is per JAR, so each zipped archive holds only its own manifest.
      fs::copy_file(manifest, dir_ + "/raw-" + name + "/META-INF/MANIFEST.MF");
      run("cd " + dir_ + "/raw-" + name + " && zip -q " + zip_flags + " -r " + jar + " META-INF");
    }
    return jar;
  }
  // Zips only readme.txt, so the archive has no META-INF/MANIFEST.MF. It serves as the dependency
  // the client's Class-Path points at.
  std::string without_manifest(const std::string& name) {
    std::ofstream(dir_ + "/content/readme.txt") << "no manifest here";
    run("cd " + dir_ + "/content && zip -q " + dir_ + "/" + name + " readme.txt");
    return dir_ + "/" + name;
  }

 private:
  std::string dir_;
};

class LaunchBundleTest : public ::testing::Test {
 protected:
  // Folds the result into "verified" or the error's display text, so a case can compare plain
  // strings.
  std::string verify(Generation& generation, const std::string& main_class = kMain) {
    auto verified = launch_bundle_verify(platform::posix_file_system(), main_class, generation.artifacts(), kMain,
                                         generation.dir(), "op-1");
    return verified ? std::string("verified") : verified.error().display();
  }
  // artifact is a path relative to the generation, or the full path for a directory the walk
  // cannot list.
  std::string mismatch(const std::string& artifact, const std::string& expected, const std::string& found) {
    return "verification mismatch for '" + artifact + "' in 'op-1': expected " + expected + ", found " + found;
  }

  tamctl_test::TempDir temp_;
  // Members initialize in declaration order, so temp_ exists before jars_ creates its directory
  // inside it.
  Jars jars_{temp_ / "jars"};
};

// The first case changes nothing on disk. Instead it asks for a main class that differs from the
// contract only in letter case, and expects a refusal, so the comparison is case-sensitive.
TEST_F(LaunchBundleTest, ARealReleaseVerifiesAndEachTamperingIsRefusedWithItsReason) {
  // Long enough for `jar` to fold the Class-Path over continuation lines.
  const std::string long_dep = "lib/" + std::string(80, 'd') + ".jar";
  // The Class-Path names both dependency paths, and both are added below, so the untouched
  // generation verifies.
  const std::string client = jars_.with_class_path("client.jar", "lib/dep.jar " + long_dep);
  const std::string dep = jars_.without_manifest("dep.jar");
  auto fresh = [&](const std::string& name) {
    Generation g(temp_ / name);
    g.add_file("client.jar", client);
    g.add_file("lib/dep.jar", dep);
    g.add_file(long_dep, dep);
    g.add("data/config.txt", "config");
    // The clean generation still verifies with this empty, unlisted directory in it, so a bare
    // directory is not reported as an unlisted file.
    fs::create_directories(g.dir() + "/empty-dir");
    return g;
  };
  Generation clean = fresh("clean");
  EXPECT_EQ(verify(clean), "verified");

  const struct {
    const char* name;
    std::function<void(Generation&)> tamper;
    std::string expected;
  } cases[] = {
      {"entry point in another case", [](Generation&) {}, ""},
      {"unlisted file", [](Generation& g) { g.write("extra.txt", "x"); },
       mismatch("extra.txt", "authorized inventory entry", "unlisted file in generation")},
      {"link in the tree", [](Generation& g) { fs::create_symlink("config.txt", g.dir() + "/data/alias"); },
       mismatch("data/alias", "listed authorized artifact", "symlink in generation")},
      {"changed bytes", [](Generation& g) { g.write("data/config.txt", "CONFIG!"); },
       mismatch("data/config.txt", "size=6/sha256=" + crypto::sha256_hex("config"),
                "size=7/sha256=" + crypto::sha256_hex("CONFIG!"))},
      {"artifact made a directory",
       [](Generation& g) {
         // Keeps the listed name but makes it a directory, which is reported as "not a plain
         // regular file".
         fs::remove(g.dir() + "/data/config.txt");
         fs::create_directories(g.dir() + "/data/config.txt");
       },
       mismatch("data/config.txt", "size=6/sha256=" + crypto::sha256_hex("config"), "not a plain regular file")},
      {"a jar that is no archive", [](Generation& g) { g.add("broken.jar", "plain text"); },
       mismatch("broken.jar", "parseable jar", "not a zip archive")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh generation per case keeps one case's tampering out of the next.
    Generation g = fresh(c.name);
    c.tamper(g);
    // An empty expected string marks the letter-case case, whose message names both spellings.
    if (c.expected.empty()) {
      EXPECT_EQ(verify(g, "net.openplay.client.openplay"),
                "conflict: manifest entry point 'net.openplay.client.openplay' disagrees with the client contract "
                "'net.openplay.client.OpenPlay'; refusing launch");
    } else {
      EXPECT_EQ(verify(g), c.expected);
    }
  }
}

// Only the exact listed path verifies. A "./" prefix, a bare file name and a change of letter case
// are all refused. Extra spaces between tokens still split them, so the unlisted second token is
// named. The zip-built cases keep the hand-written manifest unchanged.
TEST_F(LaunchBundleTest, ClassPathTokensMustNameAuthorizedArtifactsExactly) {
  const std::string dep = jars_.without_manifest("dep.jar");
  const struct {
    const char* class_path;
    const char* zip_flags;
    std::string expected;
  } cases[] = {
      {"lib/dep.jar", "", "verified"},
      {"./lib/dep.jar", "", "unlisted Class-Path entry './lib/dep.jar'"},
      {"dep.jar", "", "unlisted Class-Path entry 'dep.jar'"},
      {"lib/dep.jar   lib/other.jar", "-fz", "unlisted Class-Path entry 'lib/other.jar'"},
      {"LIB/dep.jar", "-Z store", "unlisted Class-Path entry 'LIB/dep.jar'"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.class_path);
    // A distinct file name per case, e.g. client2.jar for the third, keeps manifests and raw
    // directories from mixing between cases.
    const std::string name = "client" + std::to_string(n++) + ".jar";
    Generation g(temp_ / ("gen-" + name));
    g.add_file("client.jar", jars_.with_class_path(name, c.class_path, c.zip_flags));
    g.add_file("lib/dep.jar", dep);
    const std::string outcome = verify(g);
    if (c.expected == "verified") {
      EXPECT_EQ(outcome, "verified");
    } else {
      // Refusals name client.jar, the name inside the generation, not the clientN.jar the archive
      // was built as.
      EXPECT_EQ(outcome, mismatch("client.jar", "Class-Path entries confined to authorized artifacts", c.expected));
    }
  }
}

// What the walk of a generation cannot read refuses the launch: a
// directory it cannot list named by its full path, an entry it cannot look
// at or open by its path in the generation.
TEST_F(LaunchBundleTest, WhatTheGenerationWalkCannotReadIsNamed) {
  Generation g(temp_ / "unreadable");
  g.add("data/config.txt", "config");
  fs::create_directories(g.dir() + "/data/empty-dir");
  const std::string unreadable = "unreadable: Input/output error";
  // A failed list is named by its full path against "readable generation". A failed open or stat
  // is named relative to the generation against "listed authorized artifact".
  const struct {
    const char* what;
    std::string failing;  // the operations of the file layer that fail
    std::string expected;
  } cases[] = {
      {"the generation cannot be listed", "list " + g.dir(), mismatch(g.dir(), "readable generation", unreadable)},
      {"a directory cannot be listed", "list " + g.dir() + "/data/empty-dir",
       mismatch(g.dir() + "/data/empty-dir", "readable generation", unreadable)},
      {"a directory cannot be opened", "open directory " + g.dir() + "/data/empty-dir",
       mismatch("data/empty-dir", "listed authorized artifact", unreadable)},
      {"an entry cannot be looked at", "stat " + g.dir() + "/data/empty-dir",
       mismatch("data/empty-dir", "listed authorized artifact", unreadable)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new wrapper per case, so only that case's operation fails.
    platform::FaultFileSystem faulty(platform::posix_file_system());
    faulty.fail_always(c.failing);
    auto verified = launch_bundle_verify(faulty, kMain, g.artifacts(), kMain, g.dir(), "op-1");
    EXPECT_EQ(verified ? std::string("verified") : verified.error().display(), c.expected);
  }
}

// 10,000 empty files verify. One more file, listed through g.add, is still refused, and the
// refusal names that file.
TEST_F(LaunchBundleTest, TenThousandFilesPassAndOneMoreIsRefusedEvenWhenListed) {
  Generation g(temp_ / "many");
  for (int i = 0; i < 10'000; ++i) g.add("f/" + std::to_string(i), "");
  EXPECT_EQ(verify(g), "verified");
  g.add("f/one-more", "");
  EXPECT_EQ(verify(g), mismatch("f/one-more", "generation within the file-count bound",
                                "generation exceeds the file-count bound"));
}

// Only .jar artifacts are kept, in bundle order, with the extension matched regardless of case,
// and they are joined under the generation directory with ':'. In dev mode a bundle without JARs
// falls back to the directory itself; outside dev mode it is refused. A ':' inside the generation
// path makes the join fail.
TEST(LaunchClasspath, JarsInBundleOrderJoinedForThisHost) {
  const auto artifact = [](const char* name) { return catalog::Artifact{.name = name}; };
  const std::vector<catalog::Artifact> bundle = {artifact("client.JAR"), artifact("data.txt"), artifact("lib/a.jar")};
  EXPECT_EQ(launch_classpath(bundle, "/s/gen", DevMode::off).value(), "/s/gen/client.JAR:/s/gen/lib/a.jar");
  EXPECT_EQ(launch_classpath({artifact("data.txt")}, "/s/gen", DevMode::on).value(), "/s/gen");
  EXPECT_EQ(launch_classpath({artifact("data.txt")}, "/s/gen", DevMode::off).error().display(),
            "invalid argument for 'launch': no authorized JAR artifacts in the launch bundle; refusing launch");
  EXPECT_EQ(launch_classpath(bundle, "/s:x/gen", DevMode::off).error().display(),
            "io error: classpath join failed: path segment contains separator or quote character: /s:x/gen/client.JAR");
}

}  // namespace
}  // namespace launcher_core::launch
