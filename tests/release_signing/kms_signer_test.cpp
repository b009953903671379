// Signing through the cloud key service against a fake client backed by an
// `openssl` key: the argument lists, the response readers, the self-check
// and the failures that withhold the client's output.
#include "release_signing/kms_signer.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "catalog/deployment.hpp"
#include "json/json.hpp"
#include "support/real_services.hpp"
#include "support/scoped_variable.hpp"
#include "support/spawned_child.hpp"
#include "support/temp_dir.hpp"

namespace kms_signer_test {

namespace rs = launcher_core::release_signing;
namespace d = launcher_core::catalog::deployment;
namespace j = launcher_core::json;
using Kind = rs::KmsError::Kind;

// Tests the cloud key-service signer in two layers. Pure functions (the key-reference grammar, the
// command argument lists and the response parsers) are checked against literal tables.
// kms_sign_detached is run end to end against a fake aws client placed first on PATH; the fake
// signs with an openssl-generated ed25519 key and appends one JSON line per run to a log that
// records its arguments, working directory, visible files and endpoint variables. The tests count
// those log lines and read them, and openssl independently verifies the signature produced. base64
// here builds responses shaped like the service's.
std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Each full three-byte group becomes four characters, taking six bits at a time from the 24-bit
  // value, highest bits first.
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[(v >> shift) & 63];
  }
  // One leftover byte gives two characters plus "==", and two leftover bytes give three characters
  // plus "="; 64 bytes leave one over, 63 none, and 65 leave two.
  if (bytes.size() - i == 1) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += std::string{kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63]} + "==";
  } else if (bytes.size() - i == 2) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += std::string{kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63]} + "=";
  }
  return out;
}

// A fixed prefix that, followed by a 32-byte key, forms a public-key answer the parser accepts;
// the refusal cases pair it with keys of the wrong length or use a different header.
const std::string kSpkiHeader("\x30\x2A\x30\x05\x06\x03\x2B\x65\x70\x03\x21\x00", 12);

TEST(KmsSigner, KeyReferenceGrammar) {
  const struct {
    std::string reference;
    bool accepted;
  } cases[] = {
      {std::string(2048, 'a'), true},
      {"alias/tamsel-launcher-signing", true},
      {"arn:aws:kms:eu-west-2:111122223333:key/1234abcd-12ab-34cd-56ef-1234567890ab", true},
      {"key_id_0", true},
      {std::string(2049, 'a'), false},
      {"", false},
      {"-alias", false},
      {"alias/a.b", false},
      {"alias/a b", false},
      {"alias/\xC3\xA9", false},
  };
  // The table's bounds: 2048 characters pass and 2049 fail, and an empty reference, a leading
  // dash, and a dot, space or non-ASCII bytes in an alias are all refused.
  for (const auto& c : cases) {
    auto signer = rs::kms_signer_for_aws(c.reference, std::nullopt);
    EXPECT_EQ(signer.has_value(), c.accepted) << c.reference;
    if (!signer) {
      // Every refused reference gets this same message, whatever the cause.
      EXPECT_EQ(rs::kms_error_message(signer.error()), "KMS key reference is not an alias, key id or key ARN");
    }
  }
}

TEST(KmsSigner, PinsRegionEndpointAndProfileInTheArgumentList) {
  auto plain = rs::kms_signer_for_aws("alias/k", std::nullopt);
  auto profiled = rs::kms_signer_for_aws("alias/k", "ops");
  ASSERT_TRUE(plain && profiled);
  // Region and endpoint are fixed in the argument list itself; a profile, when given, goes between
  // them and the output options.
  const std::vector<std::string> head = {"kms",       "sign",           "--region",
                                         "eu-west-2", "--endpoint-url", "https://kms.eu-west-2.amazonaws.com"};
  const std::vector<std::string> tail = {"--output",       "json",      "--key-id",
                                         "alias/k",        "--message", "fileb://message.bin",
                                         "--message-type", "RAW",       "--signing-algorithm",
                                         "ED25519_SHA_512"};
  // Splices the profile options, or nothing, between the fixed head and tail.
  auto expected = [&](std::vector<std::string> middle) {
    std::vector<std::string> all = head;
    all.insert(all.end(), middle.begin(), middle.end());
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  const auto sign_plain = rs::kms_sign_command(platform::system_environment(), *plain, "/tmp/x");
  EXPECT_EQ(sign_plain.program, "aws");
  EXPECT_EQ(sign_plain.args, expected({}));
  EXPECT_EQ(sign_plain.working_directory, "/tmp/x");
  EXPECT_EQ(rs::kms_sign_command(platform::system_environment(), *profiled, "/tmp/x").args,
            expected({"--profile", "ops"}));
  // get-public-key reads no file, so it has no working directory and no message options.
  const auto key = rs::kms_command(platform::system_environment(), *plain, "get-public-key");
  EXPECT_EQ(key.args, (std::vector<std::string>{"kms", "get-public-key", "--region", "eu-west-2", "--endpoint-url",
                                                "https://kms.eu-west-2.amazonaws.com", "--output", "json", "--key-id",
                                                "alias/k"}));
  EXPECT_FALSE(key.working_directory);
}

TEST(KmsSigner, ReadsTheServiceAnswersStrictly) {
  // Thirty-two 0x07 bytes make the expected hex predictable; the refusal cases use 31 bytes, 33
  // bytes, or a different header.
  const std::string key(32, '\x07');
  const std::string key_hex = "0707070707070707070707070707070707070707070707070707070707070707";
  // The expected hex of the 64-byte signature that the good sign case encodes.
  std::string signature_hex;
  for (int i = 0; i < 64; ++i) signature_hex += "73";  // 's'
  const struct {
    std::string operation;
    std::string output;
    std::string result;  // the hex read, or the error's message
  } cases[] = {
      {"get-public-key", R"({"PublicKey":")" + base64(kSpkiHeader + key) + R"(","KeyId":"k"})", key_hex},
      {"get-public-key", R"({"PublicKey":")" + base64(kSpkiHeader + key.substr(1)) + R"("})",
       "aws kms get-public-key response was not usable: key is not an ed25519 public key"},
      {"get-public-key", R"({"PublicKey":")" + base64(kSpkiHeader + key + "x") + R"("})",
       "aws kms get-public-key response was not usable: key is not an ed25519 public key"},
      {"get-public-key",
       R"({"PublicKey":")" + base64(std::string("\x30\x2A\x30\x05\x06\x03\x2B\x65\x71\x03\x21\x00", 12) + key) +
           R"("})",
       "aws kms get-public-key response was not usable: key is not an ed25519 public key"},
      {"sign", R"({"Signature":")" + base64(std::string(64, 's')) + R"("})", signature_hex},
      {"sign", "not json", "aws kms sign response was not usable: not JSON"},
      {"sign", "[]", "aws kms sign response was not usable: expected field missing"},
      {"sign", R"({"KeyId":"x"})", "aws kms sign response was not usable: expected field missing"},
      {"sign", R"({"Signature":64})", "aws kms sign response was not usable: expected field missing"},
      {"sign", R"({"Signature":"c3M"})", "aws kms sign response was not usable: field is not base64"},
      {"sign", R"({"Signature":"c3N="})", "aws kms sign response was not usable: field is not base64"},
      {"sign", R"({"Signature":"c3M=c3M="})", "aws kms sign response was not usable: field is not base64"},
      {"sign", R"({"Signature":")" + base64(std::string(63, 's')) + R"("})",
       "aws kms sign response was not usable: signature is not 64 bytes"},
      {"sign", R"({"Signature":")" + base64(std::string(65, 's')) + R"("})",
       "aws kms sign response was not usable: signature is not 64 bytes"},
  };
  // The result is compared as hex on success and as the error message on failure, so both paths
  // share one column.
  for (const auto& c : cases) {
    auto read = c.operation == "sign" ? rs::parse_kms_signature(c.output) : rs::parse_kms_public_key(c.output);
    EXPECT_EQ(read ? *read : rs::kms_error_message(read.error()), c.result) << c.output;
  }
}

// A fake client first on PATH, backed by an `openssl` key; its log says
// what each run was given and where it ran.
class KmsSigningTest : public ::testing::Test {
 protected:
  // Each test gets its own copy of the fake client and two fresh ed25519 keys; other.pem exists so
  // that a test can point FAKE_KMS_SIGN_KEY at it and get a signature that the reported public key
  // does not verify.
  KmsSigningTest() {
    std::filesystem::create_directories(dir_ / "bin");
    std::filesystem::copy_file(TAMCTL_FAKE_AWS_KMS, dir_ / "bin/aws");
    tamctl_test::run_for_output({"openssl", "genpkey", "-algorithm", "ed25519", "-out", dir_ / "key.pem"});
    tamctl_test::run_for_output({"openssl", "genpkey", "-algorithm", "ed25519", "-out", dir_ / "other.pem"});
  }

  // One JSON value per line, one line per client run; a missing log gives an empty list, which is
  // how zero runs is counted.
  std::vector<j::Value> runs() const {
    std::vector<j::Value> lines;
    std::ifstream in(dir_ / "log");
    for (std::string line; std::getline(in, line);) lines.push_back(*j::from_text<j::Value>(line));
    return lines;
  }

  // Re-serialises one member, so array members can be compared as JSON text.
  static std::string member(const j::Value& run, std::string_view name) {
    return j::to_text(*run.if_object()->find(name));
  }

  rs::KmsSigner signer() const { return *rs::kms_signer_for_aws("alias/tamsel-launcher-signing", std::nullopt); }

  tamctl_test::TempDir dir_;
  // Every variable the fake client reads, as each test starts and put back
  // as it ends, whatever the test set (the other tests of this binary run in
  // the same process and look for their tools on PATH).
  const tamctl_test::ScopedVariable path_{"PATH", dir_ / "bin" + ":/usr/bin:/bin"};
  const tamctl_test::ScopedVariable key_{"FAKE_KMS_KEY", dir_ / "key.pem"};
  const tamctl_test::ScopedVariable log_{"FAKE_KMS_LOG", dir_ / "log"};
  // An endpoint override is set on purpose, so the happy-path test can show it is not present in
  // the client's environment.
  const tamctl_test::ScopedVariable endpoint_{"AWS_ENDPOINT_URL_KMS", "http://127.0.0.1:1/elsewhere"};
  // Cleared at the start, so each test sets only the failure, signing key or canned answer it
  // needs.
  const tamctl_test::ScopedVariable sign_key_{"FAKE_KMS_SIGN_KEY", std::nullopt};
  const tamctl_test::ScopedVariable fail_{"FAKE_KMS_FAIL", std::nullopt};
  const tamctl_test::ScopedVariable answer_{"FAKE_KMS_ANSWER", std::nullopt};
};

TEST_F(KmsSigningTest, SignatureVerifiesUnderOpensslOverTheSignedMessage) {
  const std::string document = R"({"key_id":"k1","body":"release"})";
  // The sidecar's signature comes back as hex; the fake's log shows two runs, a get-public-key and
  // then a sign.
  auto signed_sidecar =
      rs::kms_sign_detached(tamctl_test::real_services(), signer(), "k1", d::kCatalogContext, document);
  ASSERT_TRUE(signed_sidecar) << rs::kms_error_message(signed_sidecar.error());
  EXPECT_EQ(signed_sidecar->sidecar.algorithm, "ed25519-sha256");
  EXPECT_EQ(signed_sidecar->sidecar.key_id, "k1");
  EXPECT_EQ(signed_sidecar->sidecar.context, d::kCatalogContext);

  // The oracle: openssl checks the signature over the context followed by
  // the document's SHA-256, with the public key openssl itself derives.
  {
    std::ofstream(dir_ / "document", std::ios::binary) << document;
    std::ofstream message(dir_ / "message", std::ios::binary);
    message << d::kCatalogContext;
    message << tamctl_test::run_for_output({"openssl", "dgst", "-sha256", "-binary", dir_ / "document"});
    std::ofstream signature(dir_ / "signature", std::ios::binary);
    // Turns the hex signature back into raw bytes, two digits per byte, for openssl's -sigfile.
    for (std::size_t i = 0; i < signed_sidecar->sidecar.signature.size(); i += 2) {
      signature << static_cast<char>(std::stoi(signed_sidecar->sidecar.signature.substr(i, 2), nullptr, 16));
    }
  }
  // The public key is derived by openssl from the private key, independently of what the service
  // call returned.
  tamctl_test::run_for_output({"openssl", "pkey", "-in", dir_ / "key.pem", "-pubout", "-out", dir_ / "public.pem"});
  EXPECT_EQ(tamctl_test::run_to_exit({"openssl", "pkeyutl", "-verify", "-pubin", "-inkey", dir_ / "public.pem",
                                      "-rawin", "-in", dir_ / "message", "-sigfile", dir_ / "signature"}),
            0);

  const auto log = runs();
  // Exactly two runs: the key fetch and then the signing.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(member(log[0], "args"), R"(["kms","get-public-key","--region","eu-west-2","--endpoint-url",)"
                                    R"("https://kms.eu-west-2.amazonaws.com","--output","json","--key-id",)"
                                    R"("alias/tamsel-launcher-signing"])");
  // The service saw only the staged message, in a directory of its own
  // that is gone now; the endpoint override never reached the client.
  EXPECT_EQ(member(log[1], "files"), R"(["message.bin"])");
  EXPECT_EQ(member(log[1], "endpoint_env"), "[]");
  EXPECT_FALSE(std::filesystem::exists(*log[1].if_object()->find("cwd")->if_string()));
}

TEST_F(KmsSigningTest, RefusesBeforeAndAfterTheService) {
  ::setenv("FAKE_KMS_SIGN_KEY", (dir_ / "other.pem").c_str(), 1);
  const struct {
    std::string name;
    std::string context;
    std::string key_id;
    std::string fail;
    std::string message;
    // Zero when the input is refused before any spawn, one when the key fetch fails, and two once
    // signing was attempted.
    std::size_t runs;
  } cases[] = {
      {"a context of no role", "tamsel-catalog-v2", "k1", "",
       "signing context 'tamsel-catalog-v2' is not a launcher signing role", 0},
      {"an empty context", "", "k1", "", "signing context '' is not a launcher signing role", 0},
      {"a key id outside the grammar", std::string(d::kNewsContext), "k 1", "",
       "sidecar key id is outside the launcher's key-id grammar", 0},
      {"the client failing first", std::string(d::kNewsContext), "k1", "get-public-key",
       "aws kms get-public-key exited exit code: 255 (stderr 300 bytes withheld)", 1},
      {"the client failing to sign", std::string(d::kNewsContext), "k1", "sign",
       "aws kms sign exited exit code: 255 (stderr 300 bytes withheld)", 2},
      {"a signature by another key", std::string(d::kNewsContext), "k1", "",
       "KMS returned a signature its own public key does not verify", 2},
  };
  // Removing the log keeps each case's run count its own; an empty FAKE_KMS_FAIL lets both
  // operations succeed.
  for (const auto& c : cases) {
    std::filesystem::remove(dir_ / "log");
    ::setenv("FAKE_KMS_FAIL", c.fail.c_str(), 1);
    auto outcome = rs::kms_sign_detached(tamctl_test::real_services(), signer(), c.key_id, c.context, "document");
    ASSERT_FALSE(outcome) << c.name;
    // Client failures report the exit code and the length of stderr, never the stderr text itself.
    EXPECT_EQ(rs::kms_error_message(outcome.error()), c.message) << c.name;
    const auto log = runs();
    EXPECT_EQ(log.size(), c.runs) << c.name;
    // Whenever the sign run happened, its temporary working directory must be gone, failure or
    // not.
    if (log.size() == 2) {
      EXPECT_FALSE(std::filesystem::exists(*log[1].if_object()->find("cwd")->if_string())) << c.name;
    }
  }
}

TEST_F(KmsSigningTest, AKeyOfAnotherTypeStopsBeforeAnythingIsSigned) {
  ::setenv("FAKE_KMS_ANSWER", ("get-public-key:{\"PublicKey\":\"" + base64(std::string(91, '\x30')) + "\"}").c_str(),
           1);
  // The canned key answer is 91 bytes that do not form an ed25519 key, so the call stops after the
  // key fetch.
  auto outcome = rs::kms_sign_detached(tamctl_test::real_services(), signer(), "k1", d::kLauncherContext, "document");
  ASSERT_FALSE(outcome);
  EXPECT_EQ(rs::kms_error_message(outcome.error()),
            "aws kms get-public-key response was not usable: key is not an ed25519 public key");
  // Only the key-fetch run is logged, so nothing was sent for signing.
  EXPECT_EQ(runs().size(), 1u);
}

TEST_F(KmsSigningTest, AMissingClientIsASpawnFailure) {
  ::setenv("PATH", (dir_ / "nowhere").c_str(), 1);
  // PATH now names a directory that does not exist, so spawning the first operation fails and the
  // OS error text is reported; ScopedVariable restores PATH afterwards.
  auto outcome = rs::kms_sign_detached(tamctl_test::real_services(), signer(), "k1", d::kLauncherContext, "document");
  ASSERT_FALSE(outcome);
  EXPECT_EQ(rs::kms_error_message(outcome.error()), "could not run aws kms get-public-key: No such file or directory");
}

}  // namespace kms_signer_test
