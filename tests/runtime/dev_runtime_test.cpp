// The dev runtime envelope and the system Java: the opt-in, the search
// over PATH and JAVA_HOME, and the feature-version checks over fake javas
// and Debian's real Java 17.
#include "runtime/dev_runtime.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>

#include "runtime/java_probe_cache.hpp"
#include "runtime_fixture.hpp"
#include "support/real_services.hpp"

namespace {

namespace rt = launcher_core::runtime;
namespace fs = std::filesystem;
using launcher_core::catalog::ArchName;
using launcher_core::catalog::OsName;

// Renders a parse result as one line: "game runtime|system os/arch" on success, or the error's
// display text otherwise. This lets each case compare a single string.
std::string said(const rt::RuntimeResult<rt::DevRuntimeSpec>& spec) {
  if (!spec) return spec.error().display();
  return fmt::format("{} {} {}/{}", spec->game, spec->runtime ? "runtime" : "system", os_word(spec->os),
                     arch_word(spec->arch));
}

// Where os and arch are left out, the host platform linux/x86_64 is filled in, and "system":null
// counts as absent. "system":true is refused for any other platform and alongside a runtime
// descriptor.
TEST(DevRuntimeEnvelope, Checks) {
  // A descriptor carried by the runtime cases. The envelope parse accepts it as it stands, with
  // sha256 "00" and an empty file list.
  const std::string runtime =
      R"("runtime":{"version":"17.0.10","url":"http://127.0.0.1/r.tgz","sha256":"00","size":1,"files":[]})";
  const std::string p = "invalid argument for 'dev.resolve_runtime': ";
  const struct {
    std::string envelope;
    std::string want;
  } cases[] = {
      {R"({"game":"tamsel","system":true})", "tamsel system linux/x86_64"},
      {R"({"game":"tamsel","system":true,"os":"linux","arch":"x86_64"})", "tamsel system linux/x86_64"},
      {R"({"game":"tamsel","system":true,"os":"windows"})",
       p + "system runtime requires the current host platform linux/x86_64"},
      {R"({"game":"quon","os":"macos","arch":"aarch64",)" + runtime + "}", "quon runtime macos/aarch64"},
      {R"({"game":"quon","system":null,)" + runtime + "}", "quon runtime linux/x86_64"},
      {R"({"game":"tamsel","system":true,)" + runtime + "}", p + "'system' and 'runtime' are mutually exclusive"},
      {R"({"game":"tamsel"})", p + "descriptor needs a runtime descriptor or 'system':true"},
      {R"({"game":"","system":true})", p + "descriptor needs a game ('quon' or 'tamsel')"},
      {R"({"system":true})", p + "descriptor needs a game ('quon' or 'tamsel')"},
      {R"({"game":"other","system":true})", p + "unknown game 'other': no runtime matrix row"},
      {R"({"game":"tamsel","os":"beos"})", p + "unknown os 'beos': windows/linux/macos"},
      {R"({"game":"tamsel","arch":"x86"})", p + "unknown arch 'x86': x86_64/aarch64"},
      {R"({"game":"tamsel","extra":1})",
       p + "descriptor is not a runtime envelope: unknown field `extra`, expected one of `game`, `os`, `arch`, "
           "`runtime`, `system` at line 1 column 24"},
  };
  for (const auto& c : cases) EXPECT_EQ(said(rt::dev_runtime_envelope_parse(c.envelope)), c.want) << c.envelope;
}

// A directory holding a `java` that reports `version`.
std::string java_dir(const tamctl_test::TempDir& tmp, const std::string& name, const std::string& body) {
  // Writes an owner-executable shell script named java into tmp/name. Its body runs each time the
  // resolver probes that java.
  const std::string dir = tmp / name;
  runtime_test::write_file(dir + "/java", "#!/bin/sh\n" + body + "\n", fs::perms::owner_all);
  return dir;
}

// A banner line in the form of `java -version`, written to stderr.
std::string reports(const std::string& version) { return "echo 'openjdk version \"" + version + "\" 2024-01-16' >&2"; }

// Serves variables from the map only. A name absent from it reads as unset, which stays distinct
// from a value set to the empty string.
platform::EnvironmentLookup environment(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto at = vars.find(name);
    if (at == vars.end()) return std::nullopt;
    return at->second;
  };
}

TEST(SystemJava, SearchAndChecks) {
  tamctl_test::TempDir tmp;
  const std::string java8 = java_dir(tmp, "j8", reports("1.8.0_392"));
  const std::string java11 = java_dir(tmp, "j11", reports("11.0.2"));
  const std::string java21 = java_dir(tmp, "j21", reports("21-ea"));
  const std::string silent = java_dir(tmp, "silent", "exit 0");
  fs::create_directories(tmp / "home17/bin");
  // JAVA_HOME's bin/java is a link to the system's /usr/bin/java, the real Java 17. The first case
  // expects the link's own path back, not its target.
  fs::create_symlink("/usr/bin/java", tmp / "home17/bin/java");
  const std::string p = "invalid argument for 'dev.resolve_runtime': ";
  const struct {
    std::string name;
    std::map<std::string, std::string> env;
    // Either "ok <path>" or the error display. In the second case both javas on PATH, 11 then 8,
    // are below 17, and the error names the Java 11 found first.
    std::string want;
  } cases[] = {
      {"Java 8 on PATH, Java 17 under JAVA_HOME",
       {{"PATH", java8}, {"JAVA_HOME", tmp / "home17"}},
       "ok " + (tmp / "home17/bin/java")},
      {"a fake Java 11 first",
       {{"PATH", java11 + ":" + java8}},
       p + "system java reports Java 11, below the minimum Java 17"},
      {"only a Java 21",
       {{"PATH", java21}},
       p + "system Java 21 for tamsel/linux/x86_64 is not in the supported matrix (Java 17 only)"},
      {"a silent java", {{"PATH", silent}}, "io error: system java banner names no feature version: '<empty>'"},
      {"no PATH and no JAVA_HOME", {}, "not found: entity 'system-java' id 'java on PATH'"},
      {"empty and relative PATH elements",
       {{"PATH", ":.:j11:" + std::string("bin")}},
       "not found: entity 'system-java' id 'java on PATH'"},
  };
  for (const auto& c : cases) {
    // Every case asks for Java 17 for tamsel, the only version the matrix row accepts.
    auto java = rt::system_java_resolve(tamctl_test::real_services(), "tamsel", 17, environment(c.env));
    EXPECT_EQ(java ? "ok " + *java : java.error().display(), c.want) << c.name;
  }
}

// The same java reached twice is probed once: a counting java proves it.
TEST(SystemJava, OneJavaTwiceOnPathIsProbedOnce) {
  tamctl_test::TempDir tmp;
  const std::string dir = java_dir(tmp, "j11", "echo x >> " + (tmp / "probes") + "; " + reports("11.0.2"));
  // The same directory appears three ways: plain, with a trailing slash, and with "/.". The
  // counting java appends one line per run, so "x\n" means one probe. Its Java 11 is below 17, so
  // the result is an error.
  auto java = rt::system_java_resolve(tamctl_test::real_services(), "quon", 17,
                                      environment({{"PATH", dir + ":" + dir + "/:" + dir + "/."}}));
  ASSERT_FALSE(java);
  EXPECT_EQ(tamctl_test::read_text(tmp / "probes"), "x\n");
}

// With a cache, a Java is asked once while its file stays the same one; a
// Java rewritten, or a link retargeted to another Java, is asked again.
TEST(SystemJava, AJavaIsAskedAgainOnlyWhenItsFileChanged) {
  tamctl_test::TempDir tmp;
  // Every probe appends "x\n", two bytes, to the probes file, which is why probes() below halves
  // its size.
  const std::string counting = "echo x >> " + (tmp / "probes") + "; " + reports("17.0.9");
  const std::string first = java_dir(tmp, "first", counting);
  const std::string second = java_dir(tmp, "second", counting);
  fs::create_directories(tmp / "path");
  // PATH holds only a link to the first java. The resolved path stays the link's own path
  // throughout while the file behind it changes.
  fs::create_symlink(first + "/java", tmp / "path/java");
  rt::JavaProbeOptions options{.cache = std::make_shared<rt::JavaProbeCache>()};
  const auto resolve = [&] {
    auto java = rt::system_java_resolve(tamctl_test::real_services(), "tamsel", 17,
                                        environment({{"PATH", tmp / "path"}}), options);
    return java ? "ok " + *java : java.error().display();
  };
  const auto probes = [&] { return tamctl_test::read_text(tmp / "probes").size() / 2; };
  const std::string ok = "ok " + (tmp / "path/java");
  EXPECT_EQ(resolve(), ok);
  EXPECT_EQ(resolve(), ok);
  EXPECT_EQ(probes(), 1u);

  // The same text written again is a changed file (its time moved).
  runtime_test::write_file(first + "/java", "#!/bin/sh\n" + counting + "\n", fs::perms::owner_all);
  // The time is moved a second forward so the rewritten file does not keep its earlier
  // modification time.
  fs::last_write_time(first + "/java", fs::last_write_time(first + "/java") + std::chrono::seconds{1});
  EXPECT_EQ(resolve(), ok);
  EXPECT_EQ(probes(), 2u);

  fs::remove(tmp / "path/java");
  // The link keeps its path but now leads to another file. That file is probed once and then
  // answered from the cache, bringing the count to three.
  fs::create_symlink(second + "/java", tmp / "path/java");
  EXPECT_EQ(resolve(), ok);
  EXPECT_EQ(resolve(), ok);
  EXPECT_EQ(probes(), 3u);

  // Without a cache every resolution asks.
  options.cache.reset();
  // With the cache dropped, the unchanged second java is probed again.
  EXPECT_EQ(resolve(), ok);
  EXPECT_EQ(probes(), 4u);
}

// Only the exact text "1" opts in. Unset, "true", a leading space and the empty string are each
// refused. With PATH set to /usr/bin, the opt-in finds the real java there.
TEST(SystemJava, OptIn) {
  const std::string refusal =
      "invalid argument for 'dev.resolve_runtime': system-java is dev-opt-in only (TAMSEL_DEV_SYSTEM_JAVA=1); "
      "production resolves the verified cache";
  const struct {
    std::optional<std::string> value;
    std::string want;
  } cases[] = {
      {"1", "ok /usr/bin/java"}, {std::nullopt, refusal}, {"true", refusal}, {" 1", refusal}, {"", refusal},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> vars{{"PATH", "/usr/bin"}};
    if (c.value) vars["TAMSEL_DEV_SYSTEM_JAVA"] = *c.value;
    auto java = rt::system_java_dev_optin(tamctl_test::real_services(), "tamsel", 17, environment(vars));
    EXPECT_EQ(java ? "ok " + *java : java.error().display(), c.want) << c.value.value_or("<unset>");
  }
}

}  // namespace
