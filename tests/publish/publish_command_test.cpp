// dev.publish_production through the real binary, as an operator runs it:
// a release signed at test time written to files, a rehearsal, and a
// publication through a fake `aws` first on PATH with the operator's
// confirmation set and no CI variable in sight.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "integration/run_binary.hpp"
#include "json/json.hpp"
#include "release_fixture.hpp"
#include "support/temp_dir.hpp"

namespace publish_command_test {

namespace p = launcher_core::publish;
namespace j = launcher_core::json;
using tamctl_test::RunOptions;
using tamctl_test::RunResult;

// Twenty-two spaces: the partial-publication report carries this run between its clauses, so each
// expected message splices it in exactly where the report breaks.
const std::string kIndent(22, ' ');

// Each test gets a fresh temporary directory holding the fake aws under bin/, an empty store/ the
// fake writes objects into, and the signed public release written out as byte and sidecar files.
// args_ keeps the flags that name those files, so command() can rebuild a full invocation for any
// test.
class PublishCommandTest : public ::testing::Test {
 protected:
  PublishCommandTest() {
    // bin/ goes first on PATH in operator_shell, so the fake copied here shadows any real aws on
    // the machine.
    std::filesystem::create_directories(dir_ / "bin");
    std::filesystem::create_directories(dir_ / "store");
    std::filesystem::copy_file(TAMCTL_FAKE_AWS, dir_ / "bin/aws");
    // Replacing the mode with owner_all makes the copy executable for the test user, whatever mode
    // it had before.
    std::filesystem::permissions(dir_ / "bin/aws", std::filesystem::perms::owner_all);
    // The binary must verify against the same key that signs the fixture documents, so its public
    // key is kept for --public-key.
    const publish_test::ReleaseSigner signer;
    public_key_ = signer.publisher().public_key_hex;
    const p::PublicationInputs inputs = signer.sign(publish_test::public_release());
    write_pair("catalog", inputs.catalog);
    // Each (game, channel) manifest goes to a file named "game-channel" and becomes one flag. For
    // example, tamsel/live becomes "tamsel/live=<dir>/tamsel-live:<dir>/tamsel-live.sig", which is
    // the game/channel=bytes_path:sig_path form the parser expects.
    for (const auto& [pair, input] : inputs.manifests) {
      const std::string name = pair.first + "-" + pair.second;
      write_pair(name, input);
      args_.push_back("--manifest");
      args_.push_back(pair.first + "/" + pair.second + "=" + dir_ / name + ":" + dir_ / (name + ".sig"));
    }
    // News feeds and launcher manifests follow the same pattern, with a "news-" or "launcher-"
    // prefix so their files cannot clash with manifest files.
    for (const auto& [game, input] : inputs.news) {
      write_pair("news-" + game, input);
      args_.push_back("--news");
      args_.push_back(game + "=" + dir_ / ("news-" + game) + ":" + dir_ / ("news-" + game + ".sig"));
    }
    for (const auto& [channel, input] : inputs.launchers) {
      write_pair("launcher-" + channel, input);
      args_.push_back("--launcher-manifest");
      args_.push_back(channel + "=" + dir_ / ("launcher-" + channel) + ":" + dir_ / ("launcher-" + channel + ".sig"));
    }
    // Payload keys contain slashes, so the bytes go to numbered files and the flag maps key to
    // file. The map iterates in key order, so live/launcher/setup.exe becomes payload-0 and
    // live/tamsel/1.4.0/client.jar becomes payload-1.
    int n = 0;
    for (const auto& [path, bytes] : inputs.payloads) {
      const std::string file = dir_ / ("payload-" + std::to_string(n++));
      std::ofstream(file, std::ios::binary) << bytes;
      args_.push_back("--payload");
      args_.push_back(path + "=" + file);
    }
  }

  // Writes the bytes at `name` and the signature sidecar at `name`.sig, matching the
  // "path:path.sig" specs that the flags pass.
  void write_pair(const std::string& name, const p::SignedDocumentInput& input) {
    std::ofstream(dir_ / name, std::ios::binary) << input.bytes;
    std::ofstream(dir_ / (name + ".sig"), std::ios::binary) << input.sidecar;
  }

  // --dev goes before the command name, where the binary reads global mode. --dry-run always comes
  // last, which lets ArgumentsAreReadInOrder insert extra flags just before it.
  std::vector<std::string> command(bool dry_run, bool dev = true) const {
    std::vector<std::string> args;
    if (dev) args.push_back("--dev");
    args.insert(args.end(), {"dev.publish_production", "--catalog", dir_ / "catalog" + ":" + dir_ / "catalog.sig"});
    args.insert(args.end(), args_.begin(), args_.end());
    args.insert(args.end(), {"--key-id", "fixture-key-01", "--public-key", public_key_});
    if (dry_run) args.push_back("--dry-run");
    return args;
  }

  // The child sees only the fake aws on PATH and the operator confirmation variable. CI and
  // GITHUB_ACTIONS are given as nullopt, so the run looks like an operator's shell. The log and
  // store paths tell the fake where to record its runs and objects.
  RunOptions operator_shell(const std::string& fail = "") const {
    RunOptions options;
    options.env["PATH"] = dir_ / "bin" + ":/usr/bin:/bin";
    options.env["TAMSEL_OPERATOR_PUBLISH"] = "dagxvkjm-pnlaqzetk";
    options.env["CI"] = std::nullopt;
    options.env["GITHUB_ACTIONS"] = std::nullopt;
    options.env["FAKE_AWS_LOG"] = dir_ / "aws.log";
    options.env["FAKE_AWS_STORE"] = dir_ / "store";
    // An empty `fail` sets no failure. Otherwise the fake is given the operation to fail, such as
    // "put-object:live/catalog.json.sig" or "create-invalidation".
    if (!fail.empty()) options.env["FAKE_AWS_FAIL"] = fail;
    return options;
  }

  // The fake's runs, one argument list each.
  std::vector<std::vector<std::string>> aws_runs() const {
    std::vector<std::vector<std::string>> out;
    std::ifstream in(dir_ / "aws.log");
    // Each log line is a JSON array of one run's arguments. Lines that do not parse as an array
    // are skipped rather than failing the read.
    for (std::string line; std::getline(in, line);) {
      const auto value = j::from_text<j::Value>(line);
      if (!value || !value->if_array()) continue;
      std::vector<std::string> args;
      for (const auto& a : *value->if_array()) args.push_back(*a.if_string());
      out.push_back(std::move(args));
    }
    return out;
  }

  // Holds the fake, the store, the log and all release files for the test's lifetime.
  tamctl_test::TempDir dir_;
  std::string public_key_;
  // Per-document flags, built once in the constructor and shared by every command() call.
  std::vector<std::string> args_;
};

// Returns the argument after "--key", or an empty string when the run has no such flag. For
// example, "... --key live/catalog.json ..." gives "live/catalog.json".
std::string key_of(const std::vector<std::string>& run) {
  const auto at = std::find(run.begin(), run.end(), "--key");
  return at == run.end() ? std::string() : *(at + 1);
}

// The rehearsal prints one JSON object, with its members in a fixed order, and writes nothing to
// stderr. It lists 12 objects: 2 payloads plus a byte and sidecar pair each for the catalog, 2
// manifests, 1 news feed and 1 launcher manifest. Every key is planned under staging/public/.
TEST_F(PublishCommandTest, ADryRunRehearsesAndTouchesNothing) {
  const RunResult r = tamctl_test::run_tamctl(command(true), operator_shell());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(r.err.empty());
  ASSERT_TRUE(r.out.ends_with("}\n"));
  const auto out = j::from_text<j::Value>(r.out);
  ASSERT_TRUE(out) << r.out;
  const j::Object& o = *out->if_object();
  std::vector<std::string> members;
  for (const auto& m : o) members.push_back(m.key);
  EXPECT_EQ(members, (std::vector<std::string>{"status", "objects", "log_lines", "preflight_evidence"}));
  EXPECT_EQ(*o.find("status")->if_string(), "rehearsed");
  ASSERT_EQ(o.find("objects")->if_array()->size(), 12u);
  EXPECT_EQ(*o.find("objects")->if_array()->front().find("key")->if_string(), "staging/public/catalog.json");
  EXPECT_TRUE(
      o.find("log_lines")->if_array()->front().if_string()->starts_with("stored staging/public/catalog.json ("));
  EXPECT_TRUE(o.find("preflight_evidence")->if_array()->front().if_string()->starts_with("plan flavor=public "));
  // The fake appends a line to aws.log on every run, so the log's absence shows aws was never
  // invoked.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "aws.log")) << "a dry run runs no aws";
}

// Payloads are put first with a create-only guard. The 10 document objects (12 minus the 2
// payloads) follow as overwrites, and a single invalidation covering those 10 paths ends the run.
// The first object is a payload, so its cache_control is the immutable one.
TEST_F(PublishCommandTest, APublicationPutsPayloadsCreateOnlyFirstAndInvalidatesOnce) {
  const RunResult r = tamctl_test::run_tamctl(command(false), operator_shell());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto out = j::from_text<j::Value>(r.out);
  ASSERT_TRUE(out) << r.out;
  const j::Object& o = *out->if_object();
  std::vector<std::string> members;
  for (const auto& m : o) members.push_back(m.key);
  EXPECT_EQ(members,
            (std::vector<std::string>{"status", "objects", "invalidation_id", "log_lines", "preflight_evidence"}));
  EXPECT_EQ(*o.find("status")->if_string(), "published");
  EXPECT_EQ(*o.find("invalidation_id")->if_string(), "I2FAKEINVALIDATION");
  EXPECT_EQ(*o.find("objects")->if_array()->front().find("cache_control")->if_string(),
            "public, max-age=31536000, immutable");
  EXPECT_EQ(*o.find("log_lines")->if_array()->back().if_string(),
            "invalidated 10 paths id=I2FAKEINVALIDATION via s3://cdn.tamselgames.com/eu-west-2 + distribution "
            "E3TAMSELCDN01");

  // The fake's log: every payload put is create-only and comes before the
  // first document put; one invalidation ends it.
  std::size_t first_document_put = std::string::npos, last_payload_put = 0, payload_puts = 0, invalidations = 0;
  const auto runs = aws_runs();
  // run[0] is the aws service and run[1] its operation. A key ending in .json or .sig is a
  // document. A put is create-only when its last two arguments are "--if-none-match *".
  // first_document_put starts at npos, so the first document put it sees becomes the minimum.
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const auto& run = runs[i];
    if (run[1] == "create-invalidation") ++invalidations;
    if (run[1] != "put-object") continue;
    const std::string key = key_of(run);
    const bool document = key.ends_with(".json") || key.ends_with(".sig");
    const bool create_only = run[run.size() - 2] == "--if-none-match" && run.back() == "*";
    if (document) {
      first_document_put = std::min(first_document_put, i);
      EXPECT_FALSE(create_only) << key;
    } else {
      ++payload_puts;
      last_payload_put = i;
      EXPECT_TRUE(create_only) << key;
    }
  }
  EXPECT_EQ(payload_puts, 2u);
  // Every payload put must come before any document put.
  EXPECT_LT(last_payload_put, first_document_put);
  EXPECT_EQ(invalidations, 1u);
  EXPECT_EQ(runs.back()[1], "create-invalidation");
  // The fake stores each object's bytes under its key, so this checks the payload arrived byte for
  // byte.
  EXPECT_EQ(tamctl_test::read_text(dir_ / "store/live/tamsel/1.4.0/client.jar"), "tamsel client bytes\n");
}

// Each case fails one step and checks how much was already live. Failing the second payload leaves
// only setup.exe, which sorts first. Failing catalog.json.sig leaves both payloads plus
// catalog.json, showing the bytes go before their sidecar. Failing the invalidation leaves all 12
// live with invalidated=false.
TEST_F(PublishCommandTest, AFailedUploadReportsThePartialPublication) {
  const std::string payloads = "live/launcher/setup.exe,live/tamsel/1.4.0/client.jar";
  const struct {
    const char* fail;
    std::string message;
  } cases[] = {
      {"put-object:live/tamsel/1.4.0/client.jar",
       "partial publication: 1 objects live [live/launcher/setup.exe]; failed at put live/tamsel/1.4.0/client.jar" +
           kIndent +
           "(uncertain-outcome=true invalidated=false); production uplink failed: aws s3api put-object for "
           "live/tamsel/1.4.0/client.jar exited exit code: 1 (stderr 10 bytes withheld);" +
           kIndent + "re-plan and re-publish to converge (puts overwrite," + kIndent +
           "invalidation re-runs over pointers)"},
      {"put-object:live/catalog.json.sig",
       "partial publication: 3 objects live [" + payloads + ",live/catalog.json]; failed at put live/catalog.json.sig" +
           kIndent +
           "(uncertain-outcome=true invalidated=false); production uplink failed: aws s3api put-object for "
           "live/catalog.json.sig exited exit code: 1 (stderr 10 bytes withheld);" +
           kIndent + "re-plan and re-publish to converge (puts overwrite," + kIndent +
           "invalidation re-runs over pointers)"},
      {"create-invalidation",
       "partial publication: 12 objects live [" + payloads +
           ",live/catalog.json,live/catalog.json.sig,live/launcher/manifest.json,live/launcher/manifest.json.sig,"
           "news/tamsel.json,news/tamsel.json.sig,quon/live/manifest.json,quon/live/manifest.json.sig,"
           "tamsel/live/manifest.json,tamsel/live/manifest.json.sig]; failed at create-invalidation" +
           kIndent +
           "(uncertain-outcome=true invalidated=false); production uplink failed: aws cloudfront "
           "create-invalidation exited exit code: 1 (stderr 10 bytes withheld);" +
           kIndent + "re-plan and re-publish to converge (puts overwrite," + kIndent +
           "invalidation re-runs over pointers)"},
  };
  for (const auto& c : cases) {
    // The store is emptied between cases so each run starts from nothing live.
    std::filesystem::remove_all(dir_ / "store");
    std::filesystem::create_directories(dir_ / "store");
    const RunResult r = tamctl_test::run_tamctl(command(false), operator_shell(c.fail));
    EXPECT_EQ(r.exit_code, 1) << c.fail;
    EXPECT_TRUE(r.out.empty()) << c.fail;
    // The refusal arrives as one JSON line on stderr, with code partial-publication named inside
    // the message and nothing on stdout.
    const std::string expected =
        R"({"error":"InvalidArgument","details":{"command":"dev.publish_production","message":"publish refused )"
        R"((partial-publication): )" +
        c.message + "\"}}\n";
    EXPECT_EQ(r.err, expected) << c.fail;
  }
}

// The catalog and manifest paths here do not exist, so each refusal must be raised before any file
// is read. Flavor is case-sensitive. A missing --public-key is reported as NeedsUser rather than
// InvalidArgument. A seven-digit staff prefix is malformed. A catalog spec ending in ':' is
// malformed despite its earlier colon.
TEST_F(PublishCommandTest, RefusalsBeforeAnythingIsRead) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {"production mode",
       {"dev.publish_production", "--catalog", "missing:missing.sig", "--manifest", "a/b=x:y", "--key-id", "k",
        "--dry-run"},
       R"x({"error":"DevCommandRefused","details":{"command":"dev.publish_production","reason":"credentialed publishing is an operator procedure; it never runs in production mode (docs/publish-runbook.md)"}})x"},
      {"a capitalised flavor",
       {"--dev", "dev.publish_production", "--catalog", "x:y", "--manifest", "a/b=x:y", "--key-id", "k", "--flavor",
        "Public"},
       R"x({"error":"InvalidArgument","details":{"command":"dev.publish_production","message":"unknown --flavor 'Public': expected 'public' or 'staff'"}})x"},
      {"no public key",
       {"--dev", "dev.publish_production", "--catalog", "x:y", "--manifest", "a/b=x:y", "--key-id", "k"},
       R"x({"error":"NeedsUser","details":{"command":"dev.publish_production","reason":"publisher trust absent (--key-id and --public-key): refusing to publish unverified bytes (PENDING)"}})x"},
      {"a staff prefix of seven digits",
       {"--dev", "dev.publish_production", "--catalog", "x:y", "--manifest", "a/b=x:y", "--key-id", "k", "--public-key",
        "00", "--flavor", "staff", "--staff-prefix", "staff-0123abc"},
       R"x({"error":"InvalidArgument","details":{"command":"dev.publish_production","message":"malformed --staff-prefix: expected staff-<hex>"}})x"},
      {"a catalog spec ending in its colon",
       {"--dev", "dev.publish_production", "--catalog", "C:\\x:", "--manifest", "a/b=x:y", "--key-id", "k",
        "--public-key", "00"},
       R"x({"error":"InvalidArgument","details":{"command":"dev.publish_production","message":"malformed --catalog 'C:\\x:': expected bytes_path:sig_path"}})x"},
  };
  for (const auto& c : cases) {
    const RunResult r = tamctl_test::run_tamctl(c.args, operator_shell());
    EXPECT_EQ(r.exit_code, 1) << c.name;
    EXPECT_EQ(r.err, c.err + "\n") << c.name;
  }
}

// The extra flags follow valid ones, and each is checked as it is reached. A duplicate tamsel/live
// is refused before its /nope files are opened. The unreadable payload is reported with the staff
// prefix in its path redacted and the system's error text.
TEST_F(PublishCommandTest, ArgumentsAreReadInOrder) {
  auto with_manifest = [&](const std::vector<std::string>& extra) {
    std::vector<std::string> args = command(true);
    args.insert(args.end() - 1, extra.begin(), extra.end());
    return args;
  };
  // The fixture's valid tamsel/live spec is reused, so that a missing channel is the only fault in
  // the second case.
  const std::string m = dir_ / "tamsel-live" + ":" + dir_ / "tamsel-live.sig";
  const struct {
    const char* name;
    std::vector<std::string> extra;
    std::string message;
  } cases[] = {
      {"a duplicate manifest with other files",
       {"--manifest", "tamsel/live=/nope:/nope"},
       "duplicate --manifest 'tamsel/live': one manifest per game and channel"},
      {"a manifest without a channel",
       {"--manifest", "tamsel/=" + m},
       "malformed --manifest 'tamsel/=" + m + "': expected game/channel=bytes_path:sig_path"},
      {"a missing payload file",
       {"--payload", "live/x/1/a.bin=/nonexistent/staff-0123abcd.bin"},
       "unreadable --payload file '/nonexistent/staff-<REDACTED>.bin': No such file or directory"},
  };
  for (const auto& c : cases) {
    const RunResult r = tamctl_test::run_tamctl(with_manifest(c.extra), operator_shell());
    EXPECT_EQ(r.exit_code, 1) << c.name;
    EXPECT_EQ(r.err, R"({"error":"InvalidArgument","details":{"command":"dev.publish_production","message":")" +
                         c.message + "\"}}\n")
        << c.name;
  }
}

}  // namespace publish_command_test
