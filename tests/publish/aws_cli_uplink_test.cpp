// The cloud CLI uplink against a fake `aws` first on the PATH of its child
// only: the exact argument lists, the pinned endpoints, the temporary
// files, the answers read back and the failure messages that withhold the
// client's output.
#include "publish/aws_cli_uplink.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "json/json.hpp"
#include "publish/publication_evidence.hpp"
#include "refusal_outcome.hpp"
#include "support/real_services.hpp"
#include "support/temp_dir.hpp"

namespace aws_cli_uplink_test {

namespace p = launcher_core::publish;
namespace j = launcher_core::json;
using publish_test::Outcome;
using publish_test::outcome_of;

// Each test gets a fresh temporary directory. bin holds the fake client, and store serves as the
// fake's object storage.
class AwsCliUplinkTest : public ::testing::Test {
 protected:
  AwsCliUplinkTest() {
    std::filesystem::create_directories(dir_ / "bin");
    std::filesystem::create_directories(dir_ / "store");
    // The build supplies the fake's path. Copying it into bin puts it where the child's PATH looks
    // first.
    std::filesystem::copy_file(TAMCTL_FAKE_AWS, dir_ / "bin/aws");
    // owner_all includes execute permission, without which the child could not be spawned.
    std::filesystem::permissions(dir_ / "bin/aws", std::filesystem::perms::owner_all);
  }

  // The child's whole environment. bin comes first on PATH so "aws" resolves to the fake. The S3
  // endpoint variable points at an unreachable address, and FAKE_AWS_ENV names it for the fake to
  // log.
  std::vector<platform::EnvironmentVariable> environment(const std::string& fail = "") const {
    std::vector<platform::EnvironmentVariable> env = {
        {"PATH", dir_ / "bin" + ":/usr/bin:/bin"}, {"FAKE_AWS_LOG", dir_ / "log"},
        {"FAKE_AWS_STORE", dir_ / "store"},        {"AWS_ENDPOINT_URL_S3", "http://127.0.0.1:1/elsewhere"},
        {"FAKE_AWS_ENV", "AWS_ENDPOINT_URL_S3"},
    };
    // fail names the subcommand the fake should fail. Empty means every call succeeds.
    if (!fail.empty()) env.push_back({"FAKE_AWS_FAIL", fail});
    return env;
  }

  // Creation for the bound target is expected to succeed. Tests that need a refusal call
  // aws_cli_uplink_with_bin directly.
  p::AwsCliUplink uplink(std::optional<std::string> profile = std::nullopt, const std::string& fail = "") const {
    auto made = p::aws_cli_uplink_with_bin(tamctl_test::real_services(), p::bound_production_target(),
                                           std::move(profile), "aws", environment(fail));
    EXPECT_TRUE(made);
    return std::move(*made);
  }

  // Every run of the fake: its argument list (the environment entries are
  // dropped here and checked on their own).
  std::vector<std::vector<std::string>> runs() const {
    // Log lines that are not JSON arrays are environment entries and are skipped here.
    std::vector<std::vector<std::string>> out;
    std::ifstream in(dir_ / "log");
    for (std::string line; std::getline(in, line);) {
      const auto value = j::from_text<j::Value>(line);
      if (!value->if_array()) continue;
      std::vector<std::string> args;
      for (const auto& a : *value->if_array()) args.push_back(*a.if_string());
      out.push_back(std::move(args));
    }
    return out;
  }

  // A logged entry containing "set": true means the endpoint variable reached the child.
  bool endpoint_override_seen() const {
    std::ifstream in(dir_ / "log");
    for (std::string line; std::getline(in, line);) {
      if (line.find("\"set\": true") != std::string::npos) return true;
    }
    return false;
  }

  // Seeds an object in the fake store under key, creating any parent directories first.
  void store(const std::string& key, const std::string& bytes) const {
    std::filesystem::create_directories(std::filesystem::path(dir_ / "store/" + key).parent_path());
    std::ofstream(dir_ / "store/" + key, std::ios::binary) << bytes;
  }

  tamctl_test::TempDir dir_;
};

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Every invocation's fixed head is followed by an optional --profile and its name, then --output
// json. The expected lists are built the same way.
std::vector<std::string> common(std::vector<std::string> head, const std::optional<std::string>& profile) {
  std::vector<std::string> args = std::move(head);
  if (profile) args.insert(args.end(), {"--profile", *profile});
  args.insert(args.end(), {"--output", "json"});
  return args;
}

TEST_F(AwsCliUplinkTest, PutObjectPassesTheFixedArgumentsAndPinnedEndpoint) {
  // Runs once without a profile and once with "ops". The log is removed first so runs() sees only
  // this pass.
  for (const std::optional<std::string>& profile : {std::optional<std::string>(), std::optional<std::string>("ops")}) {
    std::filesystem::remove(dir_ / "log");
    auto aws = uplink(profile);
    ASSERT_TRUE(aws.put_object("live/catalog.json", "{}", "application/json", "max-age=60, must-revalidate"));
    const auto all = runs();
    ASSERT_EQ(all.size(), 1u);
    std::vector<std::string> expected =
        common({"s3api", "put-object", "--region", "eu-west-2", "--endpoint-url", "https://s3.eu-west-2.amazonaws.com"},
               profile);
    expected.insert(expected.end(), {"--bucket", "cdn.tamselgames.com", "--key", "live/catalog.json", "--body"});
    // Five entries follow the fixed prefix: the body file path, then --content-type and
    // --cache-control with their values.
    ASSERT_EQ(all[0].size(), expected.size() + 5);
    EXPECT_EQ(std::vector<std::string>(all[0].begin(), all[0].begin() + expected.size()), expected);
    // The body is passed as a temporary file whose name contains "tamctl-aws-", and the file no
    // longer exists after the call.
    EXPECT_TRUE(all[0][expected.size()].find("tamctl-aws-") != std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(all[0][expected.size()])) << "the body file is removed";
    EXPECT_EQ(std::vector<std::string>(all[0].end() - 4, all[0].end()),
              (std::vector<std::string>{"--content-type", "application/json", "--cache-control",
                                        "max-age=60, must-revalidate"}));
    // The endpoint is pinned on the command line, and the environment override must not reach the
    // child.
    EXPECT_FALSE(endpoint_override_seen());
    // The fake stored the body's bytes under the key.
    EXPECT_EQ(tamctl_test::read_text(dir_ / "store/live/catalog.json"), "{}");
  }
}

TEST_F(AwsCliUplinkTest, HeadAndGet) {
  auto aws = uplink();
  // A missing object is an empty optional, not a failure. After store() the same call reports the
  // size, 5.
  EXPECT_EQ(aws.head_object("live/a.bin").value(), std::optional<std::uint64_t>());
  store("live/a.bin", "12345");
  EXPECT_EQ(aws.head_object("live/a.bin").value(), std::optional<std::uint64_t>(5));
  EXPECT_EQ(aws.get_object("live/a.bin"), "12345");
  // A failed get is a refusal that keeps the exit code but gives only the byte count of stderr.
  // The count is computed here from the fake's error text.
  EXPECT_EQ(outcome_of(aws.get_object("live/none.bin")),
            Outcome::refused("uplink-failed",
                             "production uplink failed: aws s3api get-object for live/none.bin exited exit code: 254 "
                             "(stderr " +
                                 std::to_string(std::string_view("An error occurred (NoSuchKey) when calling the "
                                                                 "GetObject operation")
                                                    .size()) +
                                 " bytes withheld)"));
  // The first logged run is the initial head-object, which carries only the bucket and key after
  // the common arguments.
  const auto all = runs();
  EXPECT_EQ(all[0], concat(common({"s3api", "head-object", "--region", "eu-west-2", "--endpoint-url",
                                   "https://s3.eu-west-2.amazonaws.com"},
                                  std::nullopt),
                           {"--bucket", "cdn.tamselgames.com", "--key", "live/a.bin"}));
}

// A create-only write adds one evidence record. Repeating it with the same bytes converges without
// a record, and different bytes are refused before any pointer write.
TEST_F(AwsCliUplinkTest, CreateOnlyWritesConvergeOrRefuse) {
  auto aws = uplink();
  const std::size_t before = p::publication_evidence_snapshot().size();
  EXPECT_EQ(aws.put_object_if_absent("live/t/1/a.bin", "abc", "application/octet-stream", "immutable"),
            p::PutOutcome::created);
  EXPECT_EQ(p::publication_evidence_snapshot().size(), before + 1);
  EXPECT_EQ(aws.put_object_if_absent("live/t/1/a.bin", "abc", "application/octet-stream", "immutable"),
            p::PutOutcome::converged);
  EXPECT_EQ(p::publication_evidence_snapshot().size(), before + 1) << "a converged write leaves no record";
  EXPECT_EQ(outcome_of(aws.put_object_if_absent("live/t/1/a.bin", "abd", "application/octet-stream", "immutable")),
            Outcome::other("immutable-diverged",
                           "conditional payload write for live/t/1/a.bin lost to a concurrent create holding "
                           "different bytes; refusing before any pointer write"));
  const auto all = runs();
  // The first write succeeds. Each later conditional put fails, and the uplink reads the object
  // back to compare bytes, which gives five runs.
  ASSERT_EQ(all.size(), 5u);  // put, put + get, put + get
  // The condition is passed as the trailing --if-none-match "*".
  EXPECT_EQ(std::vector<std::string>(all[0].end() - 2, all[0].end()),
            (std::vector<std::string>{"--if-none-match", "*"}));
  // Runs go put, put, get, put, get, so index 2 is the first read-back. Its element 0 is "s3api".
  EXPECT_EQ(all[2][1], "get-object");
}

// The fake fails the named subcommand with exit code 1 and 10 bytes of stderr. The head-object key
// shows a staff prefix replaced by <REDACTED> in the message.
TEST_F(AwsCliUplinkTest, FailuresWithholdTheClientsOutput) {
  const struct {
    const char* fail;
    std::function<Outcome(p::AwsCliUplink&)> call;
    std::string text;
  } cases[] = {
      {"head-object", [](p::AwsCliUplink& a) { return outcome_of(a.head_object("staff-0123abcd/x")); },
       "aws s3api head-object for staff-<REDACTED>/x exited exit code: 1 (stderr 10 bytes withheld)"},
      {"put-object",
       [](p::AwsCliUplink& a) { return outcome_of(a.put_object("live/catalog.json", "{}", "application/json", "c")); },
       "aws s3api put-object for live/catalog.json exited exit code: 1 (stderr 10 bytes withheld)"},
      {"create-invalidation", [](p::AwsCliUplink& a) { return outcome_of(a.create_invalidation({"/a"})); },
       "aws cloudfront create-invalidation exited exit code: 1 (stderr 10 bytes withheld)"},
  };
  // A fresh uplink per case, so FAKE_AWS_FAIL applies to exactly one subcommand.
  for (const auto& c : cases) {
    auto aws = uplink(std::nullopt, c.fail);
    EXPECT_EQ(c.call(aws), Outcome::refused("uplink-failed", "production uplink failed: " + c.text)) << c.fail;
  }
  // The last record comes from the last case. It holds the operation, an empty second field, the
  // same message and exit code 1.
  const auto evidence = p::publication_evidence_snapshot();
  EXPECT_EQ(std::get<p::UplinkFailureEvidence>(evidence.back()),
            (p::UplinkFailureEvidence{
                "create-invalidation", "",
                "aws cloudfront create-invalidation exited exit code: 1 (stderr 10 bytes withheld)", 1}));
}

// Invalidation uses us-east-1 and the global cloudfront endpoint, with each path as its own
// argument after --paths. The identifier returned is the one the fake prints.
TEST_F(AwsCliUplinkTest, InvalidationArgumentsAndIdentifier) {
  auto aws = uplink(std::string("ops"));
  EXPECT_EQ(aws.create_invalidation({"/live/catalog.json", "/live/catalog.json.sig"}), "I2FAKEINVALIDATION");
  EXPECT_EQ(runs().at(0),
            concat(common({"cloudfront", "create-invalidation", "--region", "us-east-1", "--endpoint-url",
                           "https://cloudfront.amazonaws.com"},
                          "ops"),
                   {"--distribution-id", "E3TAMSELCDN01", "--paths", "/live/catalog.json", "/live/catalog.json.sig"}));
}

// PATH holds only the store directory, so no client can be found. Creation still succeeds, and the
// failure surfaces at the first call as a spawn error whose tail comes from the platform.
TEST_F(AwsCliUplinkTest, AClientThatIsNotThereCannotBeSpawned) {
  auto made = p::aws_cli_uplink_with_bin(tamctl_test::real_services(), p::bound_production_target(), std::nullopt,
                                         "aws", {{"PATH", dir_ / "store"}});
  ASSERT_TRUE(made);
  const Outcome got = outcome_of(made->head_object("k"));
  EXPECT_EQ(got.code, "uplink-failed");
  EXPECT_TRUE(got.text.starts_with("production uplink failed: spawning aws s3api head-object: ")) << got.text;
}

// Changing any part of the bound target, here the region, makes creation fail with a NeedsUser
// error for publish.
TEST(AwsCliUplinkBinding, OnlyTheApprovedTarget) {
  p::ProductionTarget other = p::bound_production_target();
  other.region = "us-east-1";
  auto made = p::aws_cli_uplink_with_bin(tamctl_test::real_services(), other, std::nullopt, "aws", {});
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), launcher_core::protocol::CoreError(launcher_core::protocol::CoreError::NeedsUser{
                              "publish",
                              "operator publish refused: target is not the approved production target (bucket "
                              "cdn.tamselgames.com in eu-west-2); refusing non-allowlisted endpoint"}));
  auto good = p::aws_cli_uplink_with_bin(tamctl_test::real_services(), p::bound_production_target(), std::string("ops"),
                                         "aws", {});
  ASSERT_TRUE(good);
  // The debug text shows the target, the profile and the binary name, but not the environment.
  EXPECT_EQ(good->debug(),
            "AwsCliUplink { target: ProductionTarget { bucket: \"cdn.tamselgames.com\", region: \"eu-west-2\", "
            "distribution_id: \"E3TAMSELCDN01\" }, profile: Some(\"ops\"), aws_bin: \"aws\" }");
}

}  // namespace aws_cli_uplink_test
