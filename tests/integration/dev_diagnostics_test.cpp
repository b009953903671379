// The dev diagnostics end to end: the real client asks an owner it starts
// in dev mode on a fresh data root to validate catalogs and resolve Java
// runtimes (the opted-in system Java, and a runtime served over loopback
// HTTP whose descriptor is made at test time).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <string>

#include "crypto/sha256.hpp"
#include "integration/owner_daemons.hpp"
#include "integration/run_binary.hpp"
#include "openssl_signer.hpp"
#include "support/http_test_server.hpp"
#include "support/spawned_child.hpp"
#include "support/temp_dir.hpp"

namespace {

using tamctl_test::run_tamctl;
using tamctl_test::RunOptions;
using tamctl_test::RunResult;

// The test data directory, from the build's TAMCTL_TEST_DATA definition.
const std::string kDevData = TAMCTL_TEST_DATA;

// A data root whose owners (started by the client on demand) are stopped
// when the test ends.
class DevRoot {
 public:
  // The destructor body runs before `root_` is destroyed, so owners are stopped while their root
  // still exists.
  ~DevRoot() { tamctl_test::stop_owner_daemons(root_.path()); }
  // Builds "[--dev] --root <path> args..." and runs the client. Passing `dev` as false leaves out
  // --dev and so runs in production mode.
  [[nodiscard]] RunResult run(std::vector<std::string> args, const RunOptions& options = {}, bool dev = true) const {
    std::vector<std::string> full;
    if (dev) full.push_back("--dev");
    full.insert(full.end(), {"--root", root_.path()});
    full.insert(full.end(), args.begin(), args.end());
    return run_tamctl(full, options);
  }
  // Gives the path of `name` under this root.
  [[nodiscard]] std::string operator/(const std::string& name) const { return root_ / name; }

 private:
  tamctl_test::TempDir root_;
};

// Folds exit code, standard output and standard error into one string. For example, exit 0 with
// output "{...}\n" and no errors gives "0 {...}\n".
std::string dev_said(const RunResult& r) { return std::to_string(r.exit_code) + " " + r.out + r.err; }

TEST(DevDiagnostics, ValidateCatalog) {
  DevRoot root;
  std::string expired = tamctl_test::read_text(kDevData + "/documents/catalog.json");
  // Replaces the first ten-character match in a copy of the fixture; the cases expect that copy to
  // be reported as expired.
  expired.replace(expired.find("2000000000"), 10, "1000000000");
  std::ofstream(root / "expired.json") << expired;
  // A lone "{" is malformed JSON.
  std::ofstream(root / "broken.json") << "{";
  const struct {
    std::string path;
    std::string want;
  } cases[] = {
      {kDevData + "/documents/catalog.json", "0 {\"valid\":true,\"reason\":null}\n"},
      {root / "expired.json", "0 {\"valid\":false,\"reason\":\"expired\"}\n"},
      {root / "broken.json", "0 {\"valid\":false,\"reason\":\"malformed\"}\n"},
  };
  // Each of these catalogs gets exit code 0: an invalid catalog is a verdict in the answer, not an
  // error.
  for (const auto& c : cases) EXPECT_EQ(dev_said(root.run({"dev.validate-catalog", c.path})), c.want) << c.path;
  // Only a file that cannot be read is an error: exit 1 with an Io error.
  auto missing = root.run({"dev.validate-catalog", root / "missing.json"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_TRUE(missing.err.starts_with(R"({"error":"Io","details":")")) << missing.err;
}

TEST(DevDiagnostics, OnlyInDevMode) {
  DevRoot root;
  const std::vector<std::string> args{"dev.resolve-runtime", "--descriptor", R"({"game":"tamsel","system":true})"};
  // Without --dev, the client refuses the command, spelling its name with an underscore.
  EXPECT_EQ(dev_said(root.run(args, {}, false)),
            "1 {\"error\":\"DevCommandRefused\",\"details\":{\"command\":\"dev.resolve_runtime\",\"reason\":\"dev "
            "diagnostics disabled in production mode; require explicit --dev mode\"}}\n");
}

TEST(DevDiagnostics, SystemJavaOnlyWhenOptedIn) {
  const std::string system = R"({"game":"tamsel","system":true})";
  {
    DevRoot root;
    RunOptions opted;
    // Only the exact value "1" opts in; PATH is narrowed to /usr/bin, and the answer must be
    // /usr/bin/java.
    opted.env["TAMSEL_DEV_SYSTEM_JAVA"] = "1";
    opted.env["PATH"] = "/usr/bin";
    EXPECT_EQ(dev_said(root.run({"dev.resolve-runtime", "--descriptor", system}, opted)),
              "0 {\"path\":\"/usr/bin/java\"}\n");
  }
  {
    DevRoot root;
    RunOptions plain;
    // "true" is not taken as opting in, so the client refuses with InvalidArgument.
    plain.env["TAMSEL_DEV_SYSTEM_JAVA"] = "true";
    EXPECT_EQ(dev_said(root.run({"dev.resolve-runtime", "--descriptor", system}, plain)),
              "1 {\"error\":\"InvalidArgument\",\"details\":{\"command\":\"dev.resolve_runtime\",\"message\":"
              "\"system-java is dev-opt-in only (TAMSEL_DEV_SYSTEM_JAVA=1); production resolves the verified "
              "cache\"}}\n");
  }
}

// A runtime made now: a `java` script that prints the banner of 17.0.10
// and its release file, in `tmp`/tree/jdk.
const std::map<std::string, std::string> kRuntimeFiles{
    {"bin/java", "#!/bin/sh\necho 'openjdk version \"17.0.10\" 2024-01-16' >&2\n"},
    {"release", "JAVA_VERSION=\"17.0.10\"\n"},
};

void write_runtime_tree(const tamctl_test::TempDir& tmp) {
  // Each file is written under tmp/tree/jdk after its parent directories are created.
  for (const auto& [name, text] : kRuntimeFiles) {
    const std::string path = tmp / ("tree/jdk/" + name);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
  }
}

// The dev descriptor of `archive` served at `url`, its inventory that of
// the runtime above.
std::string runtime_envelope(const std::string& url, const std::string& archive) {
  std::string inventory;
  // `std::map` iterates sorted by name, so the inventory lists bin/java and then release. The
  // comma goes only between entries.
  for (const auto& [name, text] : kRuntimeFiles) {
    inventory += (inventory.empty() ? "" : ",") + fmt::format(R"({{"name":"{}","sha256":"{}","size":{}}})", name,
                                                              launcher_core::crypto::sha256_hex(text), text.size());
  }
  // Doubled braces are literal braces in fmt. The archive's own digest and size go into the
  // descriptor beside the per-file inventory.
  return fmt::format(
      R"({{"game":"quon","runtime":{{"version":"17.0.10+7","url":"{}","sha256":"{}","size":{},"files":[{}]}}}})", url,
      launcher_core::crypto::sha256_hex(archive), archive.size(), inventory);
}

RunOptions direct_http() {
  RunOptions direct;
  direct.env["http_proxy"] = std::nullopt;
  direct.env["no_proxy"] = "127.0.0.1";
  return direct;
}

// The runtime packed by `tar`, served over loopback HTTP, named by a
// descriptor with its digest, size and inventory. The owner downloads,
// unpacks, checks, seals and smoke-tests it in its dev runtime cache, and
// answers the second time from that cache.
TEST(DevDiagnostics, ResolveRuntimeFromADescriptor) {
  tamctl_test::TempDir tmp;
  write_runtime_tree(tmp);
  // Packs tree/jdk into one gzip'd tar whose only top-level entry is jdk.
  tamctl_test::run_for_output({"tar", "-C", tmp / "tree", "-czf", tmp / "jdk.tar.gz", "jdk"});
  const std::string archive = tamctl_test::read_text(tmp / "jdk.tar.gz");
  test_support::HttpTestServer server;
  server.route("/jdk.tar.gz", {.body = archive});
  const std::string digest = launcher_core::crypto::sha256_hex(archive);
  const std::string envelope = runtime_envelope(server.origin() + "/jdk.tar.gz", archive);

  DevRoot root;
  const RunOptions direct = direct_http();
  // The runtime must end up under dev-runtimes/<archive digest>/bin/java in the root.
  const std::string want = "0 {\"path\":\"" + (root / ("dev-runtimes/" + digest + "/bin/java")) + "\"}\n";
  EXPECT_EQ(dev_said(root.run({"dev.resolve-runtime", "--descriptor", envelope}, direct)), want);
  // The second request must give the same answer, yet the server counts only one download, so that
  // answer came from the cache.
  EXPECT_EQ(dev_said(root.run({"dev.resolve-runtime", "--descriptor", envelope}, direct)), want);
  EXPECT_EQ(server.requests("/jdk.tar.gz"), 1u);

  // The same archive named with another version is refused against its
  // seal, and the sealed runtime stays.
  std::string other = envelope;
  // Nine characters is the length of "17.0.10+7"; only the version changes, while the digest and
  // size stay the same.
  other.replace(other.find("17.0.10+7"), 9, "17.0.9");
  EXPECT_EQ(dev_said(root.run({"dev.resolve-runtime", "--descriptor", other}, direct)),
            fmt::format("1 {{\"error\":\"VerificationMismatch\",\"details\":{{\"operation_id\":\"resolve_runtime\","
                        "\"artifact\":\"runtime {0}\",\"expected\":\"digest={0}/size={1}/version=17.0.9\","
                        "\"found\":\"completion record binds a different archive identity\"}}}}\n",
                        digest, archive.size()));
  // The refusal leaves the runtime that was already sealed in place.
  EXPECT_TRUE(std::filesystem::exists(root / ("dev-runtimes/" + digest + "/bin/java")));
}

// Archives the unpacking cannot take whole: the runtime with a sparse file
// beside it (as GNU tar writes one in each of its formats), and the
// runtime's archive followed by a second archive in a second gzip member.
// Each is refused, and nothing of it stays in the cache.
TEST(DevDiagnostics, ResolveRuntimeRefusesWhatItCannotUnpackWhole) {
  tamctl_test::TempDir tmp;
  write_runtime_tree(tmp);
  std::filesystem::create_directories(tmp / "sparse/jdk/lib");
  std::ofstream(tmp / "sparse/jdk/lib/modules").close();
  // A 1 MiB hole with "end" appended after it, so `tar --sparse` stores the file as a sparse
  // member.
  std::filesystem::resize_file(tmp / "sparse/jdk/lib/modules", 1 << 20);
  std::ofstream(tmp / "sparse/jdk/lib/modules", std::ios::app) << "end";
  // Packs the runtime tree and the sparse file into one archive, with names sorted and format
  // options passed in.
  auto tar = [&](const std::string& out, std::vector<std::string> options) {
    std::vector<std::string> args{"tar", "--sort=name"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"-czf", tmp / out, "-C", tmp / "tree", "jdk", "-C", tmp / "sparse", "jdk/lib/modules"});
    tamctl_test::run_for_output(args);
    return tamctl_test::read_text(tmp / out);
  };
  // Two separate archives. Joining their bytes yields two gzip members, each a complete tar
  // stream.
  tamctl_test::run_for_output({"tar", "-C", tmp / "tree", "-czf", tmp / "jdk.tar.gz", "jdk"});
  tamctl_test::run_for_output({"tar", "-C", tmp / "sparse", "-czf", tmp / "more.tar.gz", "jdk/lib"});
  const std::string refused = R"(1 {"error":"Io","details":")";
  const struct {
    const char* what;
    std::string archive;
    std::string want;
  } cases[] = {
      {"a pax sparse file", tar("pax.tar.gz", {"--sparse", "--format=pax"}),
       refused + "refusing non-regular tar member 'jdk/lib/modules' (GNUSparse)\"}\n"},
      {"a GNU sparse file", tar("gnu.tar.gz", {"--sparse", "--format=gnu"}),
       refused + "refusing non-regular tar member 'jdk/lib/modules' (GNUSparse)\"}\n"},
      {"two archives in two gzip members",
       tamctl_test::read_text(tmp / "jdk.tar.gz") + tamctl_test::read_text(tmp / "more.tar.gz"),
       refused +
           "tar entry unreadable: data after the end of the archive: another archive's header at byte 10240 of the "
           "tar stream (archives joined end to end are refused: make one archive of all the files)\"}\n"},
  };
  test_support::HttpTestServer server;
  DevRoot root;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case is served at a path named by its archive's digest, so the cases never share a URL.
    const std::string path = "/" + launcher_core::crypto::sha256_hex(c.archive) + ".tar.gz";
    server.route(path, {.body = c.archive});
    EXPECT_EQ(
        dev_said(root.run({"dev.resolve-runtime", "--descriptor", runtime_envelope(server.origin() + path, c.archive)},
                          direct_http())),
        c.want);
    // Only the digests' lock files, which are never removed, and the
    // empty staging folder are left.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root / "dev-runtimes")) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name.ends_with(".lock") || (name == "staging" && std::filesystem::is_empty(entry.path())))
          << entry.path();
    }
  }
}

TEST(DevDiagnostics, VerifyManifest) {
  const std::string root_key_id = "tamsel-dev-test-root-01";
  const catalog_test::OpensslSigner dev_root(
      tamctl_test::read_text(kDevData + "/dev-keys/" + root_key_id + ".seed").substr(0, 64));
  // A second signer whose key is not the dev test root's.
  const catalog_test::OpensslSigner other;
  DevRoot root;
  // Copies the manifest with its key id replaced (14 is the length of "fixture-key-01"), writes it
  // with a sidecar signed by `key`, and returns the arguments to verify it.
  auto sign = [&](const catalog_test::OpensslSigner& key, const std::string& key_id, const std::string& name) {
    std::string manifest = tamctl_test::read_text(kDevData + "/documents/manifest.json");
    manifest.replace(manifest.find("fixture-key-01"), 14, key_id);
    std::ofstream(root / (name + ".json")) << manifest;
    std::ofstream(root / (name + ".sig"))
        << key.sidecar(launcher_core::catalog::SigningRole::manifest, manifest, key_id);
    return std::vector<std::string>{"dev.verify-manifest", root / (name + ".json"), root / (name + ".sig")};
  };
  const auto by_root = sign(dev_root, root_key_id, "root");
  const auto by_other = sign(other, "other-key-01", "other");
  // Appends more options to a copy of the arguments, leaving the case's base list unchanged.
  auto with = [](std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  // The prefix shared by the argument errors, which exit 1.
  const std::string p = R"(1 {"error":"InvalidArgument","details":{"command":"dev.verify_manifest","message":")";
  const struct {
    std::string name;
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {"signed by the dev test root", by_root, "0 {\"valid\":true}\n"},
      {"for another game", with(by_root, {"--expect", "game=quon"}),
       "0 {\"valid\":false,\"reason\":\"wrong-target\"}\n"},
      {"its platform in capitals", with(by_root, {"--expect-os", "LINUX", "--expect-arch", "X86_64"}),
       "0 {\"valid\":true}\n"},
      {"a platform it lacks", with(by_root, {"--expect-os", "macos", "--expect-arch", "aarch64"}),
       "0 {\"valid\":false,\"reason\":\"wrong-target\"}\n"},
      {"signed by another key", by_other, "0 {\"valid\":false,\"reason\":\"untrusted-key\"}\n"},
      {"that key as the anchor", with(by_other, {"--key-id", "other-key-01", "--public-key", other.public_key_hex()}),
       "0 {\"valid\":true}\n"},
      {"a key id alone", with(by_other, {"--key-id", "other-key-01"}),
       p + "key_id and public_key_hex must be supplied together or not at all\"}}\n"},
      {"an os alone", with(by_root, {"--expect-os", "linux"}),
       p + "expected_os and expected_arch must be supplied together or not at all\"}}\n"},
      {"an os with a space", with(by_root, {"--expect-os", " linux", "--expect-arch", "x86_64"}),
       p + "expected_os must be one of windows, linux, macos\"}}\n"},
  };
  // All cases run in dev mode on the same root.
  for (const auto& c : cases) EXPECT_EQ(dev_said(root.run(c.args)), c.want) << c.name;
}

}  // namespace
