// The release tools through the real binary, as an operator runs them:
// dev.kms_sign against a fake `aws` backed by an openssl key, dev.keygen,
// dev.sign_release with a fake `signtool` that signs for real through
// osslsigncode (and osslsigncode again as the verifier), and
// dev.embed_seed over a staged release signed at test time.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "catalog/openssl_signer.hpp"
#include "crypto/sha256.hpp"
#include "integration/run_binary.hpp"
#include "support/spawned_child.hpp"
#include "support/temp_dir.hpp"

namespace release_tools_test {

namespace c = launcher_core::catalog;

namespace crypto = launcher_core::crypto;
using tamctl_test::RunOptions;
using tamctl_test::RunResult;

// Shared fixture for every test in this file: each test gets its own temporary directory, and any
// fake tool copied into its bin directory shadows the real one of that name on the PATH that
// shell() builds.
class ReleaseTools : public ::testing::Test {
 protected:
  // The bin directory must exist before tool() copies a script into it.
  ReleaseTools() { std::filesystem::create_directories(dir_ / "bin"); }

  // Parent directories are created first, so nested paths such as
  // "rc/Tamsel.app/Contents/Info.plist" can be written in one call.
  void write(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(dir_ / path).parent_path());
    // Binary mode keeps the bytes exactly as given, which matters because later assertions compare
    // SHA-256 digests of what is on disk.
    std::ofstream(dir_ / path, std::ios::binary) << bytes;
  }
  std::string read(const std::string& path) const { return tamctl_test::read_text(dir_ / path); }
  // Copies the script at the given path into bin under the given name and makes it
  // owner-executable. With default options copy_file throws if the target already exists, so each
  // tool name can be installed only once per fixture.
  void tool(const std::string& name, const char* script) {
    std::filesystem::copy_file(script, dir_ / ("bin/" + name));
    std::filesystem::permissions(dir_ / ("bin/" + name), std::filesystem::perms::owner_all);
  }

  // Only the fixture's bin directory, /usr/bin and /bin are searched, in that order, so a fake
  // such as aws or signtool wins over any installed copy while openssl and osslsigncode are still
  // found.
  RunOptions shell() const {
    RunOptions options;
    options.env["PATH"] = dir_ / "bin" + ":/usr/bin:/bin";
    return options;
  }

  // Builds the exact stderr line the binary prints on failure. The error name is quoted as a JSON
  // string, but details is spliced in raw and must already be JSON text (an object or a quoted
  // string). The doubled braces are fmt escapes for literal braces.
  static std::string error_line(std::string_view error, std::string_view details) {
    return fmt::format("{{\"error\":\"{}\",\"details\":{}}}\n", error, details);
  }

  tamctl_test::TempDir dir_;
};

// ---- dev.kms_sign ----

class KmsSignCommand : public ReleaseTools {
 protected:
  // The fake aws signs with a freshly generated ed25519 key. The manifest's key_id is
  // "ops-key-01", which is the value the tests pass as --key-id.
  KmsSignCommand() {
    tool("aws", TAMCTL_FAKE_AWS_KMS);
    tamctl_test::run_for_output({"openssl", "genpkey", "-algorithm", "ed25519", "-out", dir_ / "key.pem"});
    write("manifest.json", R"({"schema":1,"key_id":"ops-key-01","game":"tamsel"})");
  }
  // FAKE_KMS_KEY tells the fake which key to sign with, and FAKE_KMS_LOG is where it records each
  // call. AWS_ENDPOINT_URL points at port 1 on loopback so the test can check that this variable
  // never appears in the client's log.
  RunOptions operator_shell() const {
    RunOptions options = shell();
    options.env["FAKE_KMS_KEY"] = dir_ / "key.pem";
    options.env["FAKE_KMS_LOG"] = dir_ / "log";
    options.env["AWS_ENDPOINT_URL"] = "http://127.0.0.1:1/elsewhere";
    return options;
  }
};

TEST_F(KmsSignCommand, WritesASidecarThatOpensslVerifies) {
  const RunResult run = tamctl_test::run_tamctl(
      {"--dev", "dev.kms_sign", dir_ / "manifest.json", "--role", "manifest", "--key-id", "ops-key-01"},
      operator_shell());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // With no --out, the sidecar is written beside the signed file with ".sig" appended.
  const std::string sidecar = read("manifest.json.sig");
  ASSERT_NE(sidecar.find("\"signature\": \""), std::string::npos) << sidecar;
  // 14 is the length of the text `"signature": "`, and 128 hex characters hold the 64-byte ed25519
  // signature.
  const std::string signature = sidecar.substr(sidecar.find("\"signature\": \"") + 14, 128);
  // The whole sidecar is compared with the signature spliced back in. This pins the key order, the
  // two-space indentation and the absence of a trailing newline.
  EXPECT_EQ(sidecar,
            "{\n  \"algorithm\": \"ed25519-sha256\",\n  \"key_id\": \"ops-key-01\",\n"
            "  \"context\": \"tamsel-manifest-v1\",\n  \"signature\": \"" +
                signature + "\"\n}");

  // An ed25519 public key in DER SubjectPublicKeyInfo form is a 12-byte header followed by the 32
  // raw key bytes. substr(12) keeps the raw key, which is then hex-encoded into 64 characters.
  const std::string public_der =
      tamctl_test::run_for_output({"openssl", "pkey", "-in", dir_ / "key.pem", "-pubout", "-outform", "DER"});
  std::string public_hex;
  for (unsigned char b : public_der.substr(12)) public_hex += fmt::format("{:02x}", b);
  // stdout is one compact JSON line that reports the sidecar path, the raw public key and the
  // SHA-256 of the signed file's bytes.
  EXPECT_EQ(run.out, fmt::format(R"({{"sidecar":"{}","algorithm":"ed25519-sha256","context":"tamsel-manifest-v1",)"
                                 R"("key_id":"ops-key-01","public_key_hex":"{}","payload_sha256":"{}"}})"
                                 "\n",
                                 dir_ / "manifest.json.sig", public_hex, crypto::sha256_hex(read("manifest.json"))));

  // The oracle: the signature holds over the context tag followed by the
  // SHA-256 of the file's bytes.
  {
    // The streams live in their own block so they are flushed and closed before openssl reads the
    // files.
    std::ofstream message(dir_ / "message", std::ios::binary);
    // The message is the context tag's bytes followed by the 32-byte binary digest (-binary), not
    // the hex form.
    message << "tamsel-manifest-v1"
            << tamctl_test::run_for_output({"openssl", "dgst", "-sha256", "-binary", dir_ / "manifest.json"});
    std::ofstream raw(dir_ / "signature", std::ios::binary);
    // Each pair of hex characters becomes one byte, for example "9d" becomes 157, which rebuilds
    // the 64-byte raw signature.
    for (std::size_t i = 0; i < signature.size(); i += 2)
      raw << static_cast<char>(std::stoi(signature.substr(i, 2), nullptr, 16));
  }
  tamctl_test::run_for_output({"openssl", "pkey", "-in", dir_ / "key.pem", "-pubout", "-out", dir_ / "public.pem"});
  // pkeyutl needs -rawin for ed25519 because the algorithm signs the message itself rather than a
  // precomputed digest. Exit status 0 means the signature verified.
  EXPECT_EQ(tamctl_test::run_to_exit({"openssl", "pkeyutl", "-verify", "-pubin", "-inkey", dir_ / "public.pem",
                                      "-rawin", "-in", dir_ / "message", "-sigfile", dir_ / "signature"}),
            0);
  // The endpoint override stayed behind.
  EXPECT_EQ(read("log").find("AWS_ENDPOINT_URL"), std::string::npos);
}

// --out replaces the default sidecar path, and --kms-key selects the key handed to the client. The
// payload here is not JSON, and the role is news.
TEST_F(KmsSignCommand, OutNamesExactlyTheSidecarWritten) {
  write("notes.bin", "not json at all");
  const RunResult run =
      tamctl_test::run_tamctl({"--dev", "dev.kms_sign", dir_ / "notes.bin", "--role", "news", "--key-id", "other-key",
                               "--kms-key", "arn:aws:kms:eu-west-2:1:key/ab-12", "--out", dir_ / "out/n.sig"},
                              [&] {
                                std::filesystem::create_directories(dir_ / "out");
                                return operator_shell();
                              }());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(std::filesystem::exists(dir_ / "out/n.sig"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "notes.bin.sig"));
  // The fake's log records its argv. The ARN given as --kms-key, not the tool's own --key-id
  // value, is what reaches the client's --key-id.
  EXPECT_NE(read("log").find(R"("--key-id", "arn:aws:kms:eu-west-2:1:key/ab-12")"), std::string::npos);
}

// Each case fixes the problem of the case before it, so the test pins the order of the checks.
// Production mode is refused even though the file is missing. The role is checked before the file
// is read. The file is read before its key_id is compared, and that comparison is case-sensitive.
// The --kms-key reference is checked last.
TEST_F(KmsSignCommand, RefusalsInTheirOrder) {
  // Opening of the details object that every InvalidArgument case shares. Each case's text closes
  // the message string and the object.
  const std::string p = R"({"command":"dev.kms_sign","message":")";
  const std::string file = dir_ / "manifest.json";
  const struct {
    std::string name;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {"production mode",
       {"dev.kms_sign", dir_ / "missing", "--role", "feed", "--key-id", "x"},
       error_line("DevCommandRefused", R"({"command":"dev.kms_sign","reason":"signing is an operator/CI procedure; )"
                                       R"(it never runs in production mode"})")},
      {"a capitalised role",
       {"--dev", "dev.kms_sign", dir_ / "missing", "--role", "Catalog", "--key-id", "x"},
       error_line("InvalidArgument", p + R"(--role must be one of: catalog, manifest, news, launcher"})")},
      {"an unreadable file",
       {"--dev", "dev.kms_sign", dir_ / "missing", "--role", "catalog", "--key-id", "x"},
       error_line("InvalidArgument", p + R"(cannot read the file to sign: No such file or directory"})")},
      {"a key id differing in case",
       {"--dev", "dev.kms_sign", file, "--role", "manifest", "--key-id", "OPS-key-01"},
       error_line("InvalidArgument", p + R"(--key-id does not match the key_id inside the file"})")},
      {"a key reference that looks like an option",
       {"--dev", "dev.kms_sign", file, "--role", "manifest", "--key-id", "ops-key-01", "--kms-key=-x"},
       error_line("InvalidArgument", p + R"(KMS key reference is not an alias, key id or key ARN"})")},
  };
  // All cases share one log path, so a single existence check after the loop covers every case.
  for (const auto& c : cases) {
    const RunResult run = tamctl_test::run_tamctl(c.args, operator_shell());
    EXPECT_EQ(run.exit_code, 1) << c.name;
    EXPECT_EQ(run.out, "") << c.name;
    EXPECT_EQ(run.err, c.err) << c.name;
  }
  // None of them reached the client.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "log"));
}

// FAKE_KMS_FAIL names the subcommand the fake fails. The client's stderr is reduced to a byte
// count (300 here) rather than echoed. In both cases no sidecar may be left behind.
TEST_F(KmsSignCommand, ClientFailuresWithholdItsOutput) {
  RunOptions failing = operator_shell();
  failing.env["FAKE_KMS_FAIL"] = "get-public-key";
  RunOptions absent = operator_shell();
  // PATH is replaced entirely with a directory that does not exist, so starting the client fails
  // with ENOENT.
  absent.env["PATH"] = dir_ / "nowhere";
  const struct {
    std::string name;
    RunOptions options;
    std::string err;
  } cases[] = {
      {"a failing client", failing,
       error_line("Io", R"j("aws kms get-public-key exited exit code: 255 (stderr 300 bytes withheld)")j")},
      {"no client", absent, error_line("Io", R"("could not run aws kms get-public-key: No such file or directory")")},
  };
  for (const auto& c : cases) {
    const RunResult run = tamctl_test::run_tamctl(
        {"--dev", "dev.kms_sign", dir_ / "manifest.json", "--role", "manifest", "--key-id", "ops-key-01"}, c.options);
    EXPECT_EQ(run.exit_code, 1) << c.name;
    EXPECT_EQ(run.err, c.err) << c.name;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "manifest.json.sig")) << c.name;
  }
}

// ---- dev.keygen ----

TEST_F(ReleaseTools, KeygenFromTheFirstRfc8032Vector) {
  // A fixed seed makes the output deterministic. With no --key-id, the key id defaults to
  // "tamsel-test-key-01".
  const std::string seed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
  const std::string expected =
      R"({"test_only":true,"key_id":"tamsel-test-key-01",)"
      R"("public_key_hex":"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a",)"
      R"("seed_hex":"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",)"
      "\"warning\":\"TEST KEY MATERIAL \xE2\x80\x94 never use for production signing; the production key comes from "
      "the human ceremony in docs/key-ceremony.md\"}\n";
  // Two runs must produce byte-identical stdout, which shows the same seed always gives the same
  // bundle.
  for (int run_number = 0; run_number < 2; ++run_number) {
    const RunResult run = tamctl_test::run_tamctl({"--dev", "dev.keygen", "--seed", seed}, shell());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, expected);
  }

  // With --out, stdout still carries the compact line, while the file gets the pretty-printed form
  // that the next checks look at.
  const RunResult to_file =
      tamctl_test::run_tamctl({"--dev", "dev.keygen", "--seed", seed, "--out", dir_ / "bundle.json"}, shell());
  ASSERT_EQ(to_file.exit_code, 0) << to_file.err;
  EXPECT_EQ(to_file.out, expected);
  const std::string bundle = read("bundle.json");
  EXPECT_TRUE(bundle.starts_with("{\n  \"test_only\": true,\n  \"key_id\": \"tamsel-test-key-01\",\n")) << bundle;
  EXPECT_TRUE(bundle.ends_with("docs/key-ceremony.md\"\n}")) << bundle;
  // The bundle holds seed_hex, so the file must be created readable and writable by its owner
  // only: 0600 once the file type bits are masked off.
  struct stat info {};
  ASSERT_EQ(::stat((dir_ / "bundle.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Without --seed the seed is random, and the test reads its 64 hex characters as two dash-free
// version-4 UUIDs of 32 characters each. The version nibble sits at index 12 and 12+32=44. The
// variant nibble sits at 16 and 48 and must be one of 8, 9, a or b. The key id uses every
// permitted punctuation character.
TEST_F(ReleaseTools, KeygenRandomSeedsAreTwoVersion4Uuids) {
  const RunResult run = tamctl_test::run_tamctl({"--dev", "dev.keygen", "--key-id", "a.b+c_d-1"}, shell());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // 12 is the length of the text `"seed_hex":"`.
  const std::size_t at = run.out.find("\"seed_hex\":\"") + 12;
  const std::string seed = run.out.substr(at, 64);
  EXPECT_EQ(seed[12], '4');
  EXPECT_EQ(seed[44], '4');
  EXPECT_NE(std::string("89ab").find(seed[16]), std::string::npos);
  EXPECT_NE(std::string("89ab").find(seed[48]), std::string::npos);
  EXPECT_NE(run.out.find(R"("key_id":"a.b+c_d-1")"), std::string::npos);
}

// Production mode is refused before --out is touched, so never.json is not created. A
// 129-character key id is reported even though the seed "x" is also bad, so the key id is
// validated first. Uppercase hex and a 63-character seed both fail with the same message. A
// missing output directory is not created and yields a bare Io message.
TEST_F(ReleaseTools, KeygenRefusals) {
  const std::string p = R"({"command":"dev.keygen","message":")";
  const struct {
    std::string name;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {"production mode",
       {"dev.keygen", "--out", dir_ / "never.json"},
       error_line("DevCommandRefused",
                  R"({"command":"dev.keygen","reason":"key generation is a dev-only fixture tool; production keys )"
                  R"j(come from the human ceremony (docs/key-ceremony.md)"})j")},
      {"a key id of 129 characters and a bad seed",
       {"--dev", "dev.keygen", "--key-id", std::string(129, 'k'), "--seed", "x"},
       error_line("InvalidArgument", p + R"(malformed document: key_id must be 1..128 characters"})")},
      {"a slash in the key id",
       {"--dev", "dev.keygen", "--key-id", "a/b"},
       error_line("InvalidArgument", p + R"(malformed document: key_id uses characters outside [A-Za-z0-9._+-]"})")},
      {"an uppercase seed",
       {"--dev", "dev.keygen", "--seed", std::string(64, 'A')},
       error_line("InvalidArgument",
                  p + R"(bad sidecar: trust material 'secret seed' is not 64 lowercase hex characters"})")},
      {"a seed of 63 characters",
       {"--dev", "dev.keygen", "--seed", std::string(63, 'a')},
       error_line("InvalidArgument",
                  p + R"(bad sidecar: trust material 'secret seed' is not 64 lowercase hex characters"})")},
      {"an output directory that is missing",
       {"--dev", "dev.keygen", "--out", dir_ / "missing/bundle.json"},
       error_line("Io", R"("No such file or directory")")},
  };
  for (const auto& c : cases) {
    const RunResult run = tamctl_test::run_tamctl(c.args, shell());
    EXPECT_EQ(run.exit_code, 1) << c.name;
    EXPECT_EQ(run.out, "") << c.name;
    EXPECT_EQ(run.err, c.err) << c.name;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "never.json"));
}

// ---- dev.sign_release ----

// A release candidate with two PE files, a disk image and a text file, a
// test certificate, and the fake signtool first on PATH.
class SignReleaseCommand : public ReleaseTools {
 protected:
  // The release candidate has two PE files (helper.DLL has an upper-case extension), a text file
  // and a disk image, with the fake signtool first on PATH.
  SignReleaseCommand() {
    tool("signtool", TAMCTL_FAKE_SIGNTOOL);
    std::filesystem::create_directories(dir_ / "rc/bin");
    tamctl_test::run_for_output({TAMCTL_TINY_PE, dir_ / "rc/Setup.exe", "setup"});
    tamctl_test::run_for_output({TAMCTL_TINY_PE, dir_ / "rc/bin/helper.DLL", "helper"});
    write("rc/notes.txt", "release notes");
    write("rc/Tamsel.dmg", "disk image");
    // Self-signed RSA certificate with an unencrypted key (-nodes). The fake signtool signs with
    // it, and osslsigncode uses it as the trusted CA.
    tamctl_test::run_for_output({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                 dir_ / "key.pem", "-out", dir_ / "cert.pem", "-subj", "/CN=tamctl test signer",
                                 "-days", "2"});
  }
  // FAKE_SIGN_CERT and FAKE_SIGN_KEY give the fake its signing material, and FAKE_SIGN_LOG is
  // where it writes its argv.
  RunOptions signer_shell() const {
    RunOptions options = shell();
    options.env["FAKE_SIGN_CERT"] = dir_ / "cert.pem";
    options.env["FAKE_SIGN_KEY"] = dir_ / "key.pem";
    options.env["FAKE_SIGN_LOG"] = dir_ / "log";
    return options;
  }
  // Returns osslsigncode's exit status. 0 means the file carries a signature that chains to
  // cert.pem.
  int verify(const std::string& file) const {
    return tamctl_test::run_to_exit({"osslsigncode", "verify", "-CAfile", dir_ / "cert.pem", "-in", dir_ / file});
  }
};

TEST_F(SignReleaseCommand, WindowsFilesAreSignedAndMeasuredAfterwards) {
  ASSERT_NE(verify("rc/Setup.exe"), 0);  // the oracle refuses an unsigned file
  const RunResult run = tamctl_test::run_tamctl(
      {"--dev", "dev.sign_release", "--artifacts", dir_ / "rc", "--platform", "windows", "--windows-mode", "ov",
       "--ov-thumbprint", "AB12CD", "--timestamp-url", "http://127.0.0.1:1/tsa"},
      signer_shell());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(verify("rc/Setup.exe"), 0);
  EXPECT_EQ(verify("rc/bin/helper.DLL"), 0);
  // Both PE files go to one signtool call, in the order Setup.exe then helper.DLL. The thumbprint
  // travels as /sha1 and the timestamp URL as /tr.
  EXPECT_EQ(read("log"), fmt::format(R"(["sign", "/sha1", "AB12CD", "/tr", "http://127.0.0.1:1/tsa", "/td", "sha256", )"
                                     R"("/fd", "sha256", "/v", "{}", "{}"])"
                                     "\n",
                                     dir_ / "rc/Setup.exe", dir_ / "rc/bin/helper.DLL"));
  // The digests are those of the signed bytes now on disk.
  EXPECT_EQ(run.out,
            fmt::format(R"({{"status":"signed","steps":["windows-sign"],"final_digests":{{"{}":"{}","{}":"{}"}},)"
                        R"("final_inventories":[],"skipped":["{}"]}})"
                        "\n",
                        dir_ / "rc/Setup.exe", crypto::sha256_hex(read("rc/Setup.exe")), dir_ / "rc/bin/helper.DLL",
                        crypto::sha256_hex(read("rc/bin/helper.DLL")), dir_ / "rc/notes.txt"));
}

// The mac tree holds only an empty app bundle and no PE file. The cases pin the check order. Every
// --platform value is validated, even after a valid one. The artifacts directory is read before
// the PE check, and the PE check comes before the Windows mode check. A bogus --windows-mode goes
// unreported when only macos is selected. Missing credentials give NeedsUser rather than
// InvalidArgument.
TEST_F(SignReleaseCommand, RefusalsBeforeAnyToolRuns) {
  std::filesystem::create_directories(dir_ / "mac/Tamsel.app/Contents/MacOS");
  const std::string rc = dir_ / "rc";
  const std::string p = R"({"command":"dev.sign_release","message":")";
  const struct {
    std::string name;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {"production mode",
       {"dev.sign_release", "--artifacts", dir_ / "missing"},
       error_line("DevCommandRefused",
                  R"({"command":"dev.sign_release","reason":"credentialed signing is an operator procedure; it never )"
                  R"j(runs in production mode (docs/release-signing.md)"})j")},
      {"no platform",
       {"--dev", "dev.sign_release", "--artifacts", rc},
       error_line(
           "InvalidArgument",
           p + R"(--platform windows and/or --platform macos is required; no default selects credentialed work"})")},
      {"a platform in capitals",
       {"--dev", "dev.sign_release", "--artifacts", rc, "--platform", "windows", "--platform", "Windows"},
       error_line("InvalidArgument", p + R"(unknown --platform 'Windows': expected 'windows' or 'macos'"})")},
      {"an unreadable directory",
       {"--dev", "dev.sign_release", "--artifacts", dir_ / "missing", "--platform", "windows"},
       error_line("InvalidArgument", p + fmt::format(R"(unreadable --artifacts dir {0}: final digest recording )"
                                                     R"(failed: {0}: No such file or directory"}})",
                                                     dir_ / "missing"))},
      {"no PE file, before the Windows mode",
       {"--dev", "dev.sign_release", "--artifacts", dir_ / "mac", "--platform", "windows"},
       error_line("InvalidArgument",
                  p + fmt::format(R"(no PE executables under {} for --platform windows"}})", dir_ / "mac"))},
      {"finalize without a distributable",
       {"--dev", "dev.sign_release", "--artifacts", rc, "--platform", "windows", "--apple-finalize-distributable"},
       error_line("InvalidArgument",
                  p + R"j(--apple-finalize-distributable requires --apple-distributable (the assembled carrier)"})j")},
      {"no bundle for macos",
       {"--dev", "dev.sign_release", "--artifacts", rc, "--platform", "macos", "--windows-mode", "bogus"},
       error_line("InvalidArgument", p + fmt::format(R"(no .app bundles under {} for --platform macos"}})", rc))},
      {"no Windows mode",
       {"--dev", "dev.sign_release", "--artifacts", rc, "--platform", "windows"},
       error_line("InvalidArgument", p + R"(--windows-mode azure|ov is required with --platform windows"})")},
      {"an unknown Windows mode",
       {"--dev", "dev.sign_release", "--artifacts", rc, "--platform", "windows", "--windows-mode", "OV"},
       error_line("InvalidArgument", p + R"(unknown windows signing mode 'OV': expected 'azure' or 'ov'"})")},
      {"no vault",
       {"--dev", "dev.sign_release", "--artifacts", rc, "--platform", "windows", "--windows-mode", "azure"},
       error_line("NeedsUser", R"({"command":"dev.sign_release","reason":"signing PENDING: azure key vault url )"
                               R"j((--azure-vault-url)"})j")},
      {"no Apple identity",
       {"--dev", "dev.sign_release", "--artifacts", dir_ / "mac", "--platform", "macos"},
       error_line("NeedsUser", R"({"command":"dev.sign_release","reason":"signing PENDING: apple signing identity )"
                               R"j((--apple-identity)"})j")},
  };
  for (const auto& c : cases) {
    const RunResult run = tamctl_test::run_tamctl(c.args, signer_shell());
    EXPECT_EQ(run.exit_code, 1) << c.name;
    EXPECT_EQ(run.out, "") << c.name;
    EXPECT_EQ(run.err, c.err) << c.name;
  }
  // Every case shares this log path, so its absence shows signtool ran for none of them.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "log"));
}

// FAKE_SIGN_FAIL makes the fake exit 1. Unlike the KMS client's stderr, the signer's error text is
// carried into the detail, under the step name windows-sign.
TEST_F(SignReleaseCommand, AFailingSignerNamesItsStep) {
  RunOptions failing = signer_shell();
  failing.env["FAKE_SIGN_FAIL"] = "1";
  const RunResult run = tamctl_test::run_tamctl({"--dev", "dev.sign_release", "--artifacts", dir_ / "rc", "--platform",
                                                 "windows", "--windows-mode", "ov", "--ov-thumbprint", "AB12CD"},
                                                failing);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, error_line("SigningFailed", R"({"step":"windows-sign","detail":"signtool exited exit code: 1: )"
                                                 R"(SignTool Error: No certificates were found that met all the )"
                                                 R"(given criteria."})"));
}

// codesign and xcrun are replaced by a recording tool that appends its argv to FAKE_TOOL_LOG.
// "--windows-mode neither" is accepted because Windows is not selected.
TEST_F(SignReleaseCommand, MacosSigningListsEveryPeFileAndInventoriesTheBundles) {
  tool("codesign", TAMCTL_RECORDING_TOOL);
  tool("xcrun", TAMCTL_RECORDING_TOOL);
  write("rc/Tamsel.app/Contents/MacOS/tamsel", "main executable");
  write("rc/Tamsel.app/Contents/Info.plist", "plist");
  RunOptions options = signer_shell();
  options.env["FAKE_TOOL_LOG"] = dir_ / "tools";
  const std::string app = dir_ / "rc/Tamsel.app";
  const RunResult run =
      tamctl_test::run_tamctl({"--dev", "dev.sign_release", "--artifacts", dir_ / "rc", "--platform", "macos",
                               "--apple-identity", "Developer ID Application: T", "--windows-mode", "neither"},
                              options);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // The main executable is signed first, then the bundle itself, then the bundle is verified
  // deeply. No xcrun line appears in this run.
  EXPECT_EQ(read("tools"),
            fmt::format(R"j(["codesign", "--sign", "Developer ID Application: T", "--options", "runtime", )j"
                        R"j("--timestamp", "--force", "{0}/Contents/MacOS/tamsel"])j"
                        "\n"
                        R"j(["codesign", "--sign", "Developer ID Application: T", "--options", "runtime", )j"
                        R"j("--timestamp", "--force", "{0}"])j"
                        "\n"
                        R"j(["codesign", "--verify", "--deep", "--strict", "--verbose=2", "{0}"])j"
                        "\n",
                        app));
  // The PE files are measured though Windows was not selected; the disk
  // image is neither measured nor skipped.
  EXPECT_EQ(run.out,
            fmt::format(R"j({{"status":"signed","steps":["apple-sign","apple-sign-bundle","apple-verify"],)j"
                        R"j("final_digests":{{"{}":"{}","{}":"{}"}},"final_inventories":[{{"bundle":"{}","files":[)j"
                        R"j({{"path":"Contents/Info.plist","size":5,"sha256":"{}"}},)j"
                        R"j({{"path":"Contents/MacOS/tamsel","size":15,"sha256":"{}"}}]}}],"skipped":["{}"]}})j"
                        "\n",
                        dir_ / "rc/Setup.exe", crypto::sha256_hex(read("rc/Setup.exe")), dir_ / "rc/bin/helper.DLL",
                        crypto::sha256_hex(read("rc/bin/helper.DLL")), app, crypto::sha256_hex("plist"),
                        crypto::sha256_hex("main executable"), dir_ / "rc/notes.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "log"));  // signtool never ran
}

// The artifacts directory is empty, and the distributable sits outside it. Only the dmg is
// measured after notarizing (with the keychain profile and --wait), stapling and validating.
TEST_F(SignReleaseCommand, CarrierFinalizeMeasuresTheDistributable) {
  tool("xcrun", TAMCTL_RECORDING_TOOL);
  write("carrier/Tamsel.dmg", "assembled carrier");
  std::filesystem::create_directories(dir_ / "empty");
  RunOptions options = signer_shell();
  options.env["FAKE_TOOL_LOG"] = dir_ / "tools";
  const std::string dmg = dir_ / "carrier/Tamsel.dmg";
  const RunResult run = tamctl_test::run_tamctl(
      {"--dev", "dev.sign_release", "--artifacts", dir_ / "empty", "--platform", "macos", "--apple-identity", "T",
       "--apple-profile", "notary", "--apple-distributable", dmg, "--apple-finalize-distributable"},
      options);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(read("tools"),
            fmt::format(R"j(["xcrun", "notarytool", "submit", "{0}", "--keychain-profile", "notary", "--wait"])j"
                        "\n"
                        R"j(["xcrun", "stapler", "staple", "{0}"])j"
                        "\n"
                        R"j(["xcrun", "stapler", "validate", "{0}"])j"
                        "\n",
                        dmg));
  EXPECT_EQ(run.out,
            fmt::format(R"j({{"status":"signed","steps":["apple-notarize","apple-staple","apple-staple-validate"],)j"
                        R"j("final_digests":{{"{}":"{}"}},"final_inventories":[],"skipped":[]}})j"
                        "\n",
                        dmg, crypto::sha256_hex("assembled carrier")));
}

// ---- dev.embed_seed ----

class EmbedSeedCommand : public ReleaseTools {
 protected:
  // The staged release has a schema-2 beta launcher manifest at release_sequence 9 whose single
  // macos/aarch64 entry carries the archive's digest and size (24 bytes). Its launcher-role
  // sidecar is signed at test time under "release-key-01". An empty "Tamsel Setup.app" bootstrap
  // directory receives the seed.
  EmbedSeedCommand() {
    const std::string archive = "aarch64 launcher archive";
    manifest_ = fmt::format(
        R"({{"schema":2,"purpose":"launcher-release","channel":"beta","flavor":"public","release_sequence":9,)"
        R"("not_after":4000000000,"key_id":"release-key-01","version":"1.4.2","rollout_fraction":1.0,)"
        R"("platforms":[{{"os":"macos","arch":"aarch64","url":"https://releases.tamselgames.com/live/a.tar.gz",)"
        R"("sha256":"{}","size":{}}}]}})",
        crypto::sha256_hex(archive), archive.size());
    write("staged/launcher-manifest.json", manifest_);
    // The sidecar is signed over exactly manifest_'s bytes, so changing the manifest text after
    // this line would break verification.
    write("staged/launcher-manifest.json.sig", signer_.sidecar(c::SigningRole::launcher, manifest_, "release-key-01"));
    write("staged/macos-aarch64/Tamsel.app.tar.gz", archive);
    std::filesystem::create_directories(dir_ / "staged/macos-aarch64/bootstrap/Tamsel Setup.app");
    digest_ = crypto::sha256_hex(archive);
  }
  // Prefixes the dev flags and the staged directory, then appends the case-specific options.
  std::vector<std::string> embed(std::vector<std::string> extra) const {
    std::vector<std::string> args = {"--dev", "dev.embed_seed", "--staged", dir_ / "staged"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  // Declared before manifest_ and therefore built before the constructor body signs with it. Its
  // public_key_hex() is the trust key the tests pass on the command line.
  catalog_test::OpensslSigner signer_;
  std::string manifest_;
  std::string digest_;
};

// --min-sequence 9 equals the manifest's release_sequence and is accepted. --channel beta matches
// the manifest.
TEST_F(EmbedSeedCommand, EmbedsAndReports) {
  const RunResult run =
      tamctl_test::run_tamctl(embed({"--key-id", "release-key-01", "--public-key", signer_.public_key_hex(),
                                     "--channel", "beta", "--min-sequence", "9"}),
                              shell());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(
      run.out,
      fmt::format(R"({{"status":"embedded","seeds":[{{"platform":"macos-aarch64","archive_sha256":"{}","size":24}}]}})"
                  "\n",
                  digest_));
  // The seed is the manifest copied byte for byte into the bootstrap bundle's Resources directory.
  EXPECT_EQ(read("staged/macos-aarch64/bootstrap/Tamsel Setup.app/Contents/Resources/initial-generation.manifest.json"),
            manifest_);
}

// Production mode is refused before the missing staged directory is looked at. --key-id without
// --public-key gives NeedsUser, also before the directory is read. A trust key id that differs
// from the sidecar's is a SeedRejected AuthFailed.
TEST_F(EmbedSeedCommand, RefusalsAndRejections) {
  const std::string trust_key = signer_.public_key_hex();
  const struct {
    std::string name;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {"production mode, even for a missing directory",
       {"dev.embed_seed", "--staged", dir_ / "missing"},
       error_line("DevCommandRefused",
                  R"({"command":"dev.embed_seed","reason":"seed embedding is an operator procedure; it never runs in )"
                  R"j(production mode (docs/release-signing.md)"})j")},
      {"a key id without its key",
       {"--dev", "dev.embed_seed", "--staged", dir_ / "missing", "--key-id", "release-key-01"},
       error_line("NeedsUser", R"({"command":"dev.embed_seed","reason":"seed trust absent (--key-id and )"
                               R"j(--public-key): refusing to stage an unsigned seed (PENDING)"})j")},
      {"a sidecar naming another key", embed({"--key-id", "other-key", "--public-key", trust_key}),
       error_line("SeedRejected", R"({"reason":"AuthFailed { detail: \"seed sidecar key is not the )"
                                  R"(caller-selected release trust\" }"})")},
  };
  for (const auto& c : cases) {
    const RunResult run = tamctl_test::run_tamctl(c.args, shell());
    EXPECT_EQ(run.exit_code, 1) << c.name;
    EXPECT_EQ(run.out, "") << c.name;
    EXPECT_EQ(run.err, c.err) << c.name;
  }

  // The manifest is for "beta"; without --channel it must be for "live".
  const RunResult live =
      tamctl_test::run_tamctl(embed({"--key-id", "release-key-01", "--public-key", trust_key}), shell());
  EXPECT_EQ(live.exit_code, 1);
  EXPECT_TRUE(live.err.starts_with(R"({"error":"SeedRejected","details":{"reason":"AuthFailed { detail: \"seed )"
                                   R"(manifest rejected: )"))
      << live.err;

  // With the sidecar removed, a run with otherwise valid trust stops with NeedsUser instead of
  // staging the seed.
  std::filesystem::remove(dir_ / "staged/launcher-manifest.json.sig");
  const RunResult unsigned_run =
      tamctl_test::run_tamctl(embed({"--key-id", "release-key-01", "--public-key", trust_key}), shell());
  EXPECT_EQ(unsigned_run.err, error_line("NeedsUser", R"({"command":"dev.embed_seed","reason":"seed sidecar absent: )"
                                                      R"j(refusing to stage an unsigned seed (PENDING)"})j"));
}

}  // namespace release_tools_test
