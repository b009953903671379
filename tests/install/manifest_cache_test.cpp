// The manifest cache: its bounds, the receipt binding and the scan.
#include "install/manifest_cache.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "crypto/sha256.hpp"
#include "support/installed_channel.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace lc = launcher_core;
using lc::protocol::CoreError;
using lc::trust::InstallReceipt;

// Each instance gets a fresh temporary directory and an install store opened on its "installs"
// subdirectory. The members are initialised in declaration order, so tmp must come before
// installs, and installs before area and store. area is the verified manifest directory for
// tamsel/live, which lets a test check whether anything was written.
struct Cache {
  tamctl_test::TempDir tmp;
  std::string installs = tmp / "installs";
  std::string area = installs + "/tamsel/live/manifests";
  lc::install::InstallStore store =
      lc::install::install_store_open(installs, platform::posix_file_system(), platform::system_clock());
};

// A manifest of exactly `size` bytes (white space after the object).
std::string manifest_of_size(std::size_t size, std::uint64_t sequence = 9) {
  std::string text = tamctl_test::fixture_manifest("tamsel", "live", sequence, {{"a.jar", "a"}});
  // Pads the fixture with trailing spaces up to exactly `size` bytes, so the object still parses
  // while the byte count, and with it the digest, changes. For example, sizes 1,000 and 1,001 give
  // the scan test two distinct manifests.
  text.resize(size, ' ');
  return text;
}

InstallReceipt receipt_for(const std::string& bytes, std::uint64_t sequence = 9) {
  // The digest field is the SHA-256 hex of exactly these bytes, and game, channel and sequence
  // match what manifest_of_size writes. Changing any one of them produces a binding failure in the
  // table below.
  return InstallReceipt{1, "tamsel", "live", sequence, lc::crypto::sha256_hex(bytes), "k1", 1};
}

std::string stored(const Cache& cache, const std::string& bytes, const std::string& sidecar,
                   const InstallReceipt& receipt, const std::string& game = "tamsel") {
  // Collapses the result to "ok" or the error's display text, so each table case compares a single
  // string.
  auto digest = lc::install::manifest_cache_store(cache.store, game, "live", bytes, sidecar, receipt);
  return digest ? "ok" : digest.error().display();
}

ino_t inode(const std::string& path) {
  struct stat st {};
  // A failed stat yields 0, so a missing file reads as inode 0 rather than failing the test here.
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Each case gets a fresh Cache. The bounds are inclusive: 262,144 manifest bytes pass and one more
// fails, while the sidecar must be 1 to 4,096 bytes. The last few cases keep bytes and digest
// consistent, so the failure comes from parsing, the manifest's own game/channel, or the receipt's
// sequence.
TEST(ManifestCache, TheCheckersStoreAppliesItsBoundsAndBindings) {
  const std::string largest = manifest_of_size(262'144);
  const std::string sig(4'096, 's');
  const std::string other_channel = tamctl_test::fixture_manifest("tamsel", "beta", 9, {});
  InstallReceipt wrong_game = receipt_for(largest);
  wrong_game.game = "quon";
  const struct {
    const char* label;
    std::string bytes, sidecar;
    InstallReceipt receipt;
    std::string outcome;
  } cases[] = {
      {"262,144 bytes and a 4,096-byte sidecar", largest, sig, receipt_for(largest), "ok"},
      {"one byte more", largest + " ", sig, receipt_for(largest + " "),
       "io error: verified manifest exceeds the manifest size bound"},
      {"an empty sidecar", largest, "", receipt_for(largest),
       "io error: verified manifest sidecar is missing or oversize"},
      {"a 4,097-byte sidecar", largest, sig + "s", receipt_for(largest),
       "io error: verified manifest sidecar is missing or oversize"},
      {"a receipt for other bytes", largest, sig, receipt_for("other"),
       "io error: verified manifest bytes do not match the install receipt digest"},
      {"a receipt for another game", largest, sig, wrong_game,
       "io error: install receipt binds a different game/channel"},
      {"not a manifest", "{}", sig, receipt_for("{}"),
       "io error: verified manifest does not parse: missing field `schema` at line 1 column 2"},
      {"a manifest of another channel", other_channel, sig, receipt_for(other_channel),
       "io error: verified manifest binds a different game/channel"},
      {"another release sequence", largest, sig, receipt_for(largest, 8),
       "io error: install receipt binds a different release sequence"},
  };
  for (const auto& c : cases) {
    Cache cache;
    EXPECT_EQ(stored(cache, c.bytes, c.sidecar, c.receipt), c.outcome) << c.label;
    // The manifest area must not exist after any failure, which shows that every check runs before
    // a directory is created.
    EXPECT_EQ(fs::exists(cache.area), c.outcome == "ok") << c.label << ": nothing written before the checks pass";
  }
  // The manifest and receipt here are valid, so the only fault is the game id "../x". It is
  // reported as an invalid argument rather than an io error.
  Cache cache;
  EXPECT_EQ(stored(cache, largest, sig, receipt_for(largest), "../x"),
            "invalid argument for 'install_update': game is not a safe id");
}

// Files are named digest plus ".json", ".receipt.json" and ".sig". Unchanged inodes after the
// second store show that none of these files was rewritten. A different sidecar replaces only the
// .sig file, which gets a new inode.
TEST(ManifestCache, StoringTheSameManifestTwiceWritesNothingTheSecondTime) {
  Cache cache;
  const std::string bytes = manifest_of_size(2'000);
  ASSERT_EQ(stored(cache, bytes, "sig", receipt_for(bytes)), "ok");
  const std::string digest = lc::crypto::sha256_hex(bytes);
  // These three names are the full set of files one store writes, so the loops below index them 0
  // to 2.
  const std::string names[] = {digest + ".json", digest + ".receipt.json", digest + ".sig"};
  std::vector<ino_t> before;
  for (const auto& name : names) before.push_back(inode(cache.area + "/" + name));
  ASSERT_EQ(stored(cache, bytes, "sig", receipt_for(bytes)), "ok");
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(inode(cache.area + "/" + names[i]), before[i]) << names[i];
  ASSERT_EQ(stored(cache, bytes, "sig2", receipt_for(bytes)), "ok");
  EXPECT_NE(inode(cache.area + "/" + names[2]), before[2]) << "a changed sidecar is replaced";
}

TEST(ManifestCache, ReadsBindBytesReceiptAndDigest) {
  Cache cache;
  const std::string bytes = manifest_of_size(1'500);
  const std::string digest = lc::crypto::sha256_hex(bytes);
  ASSERT_EQ(stored(cache, bytes, "sig", receipt_for(bytes)), "ok");
  // Flattens the nested result: an outer error gives its message, an empty entry gives "absent",
  // and otherwise the cached sidecar text or "no sidecar".
  const auto read = [&](const std::string& wanted) -> std::string {
    auto entry =
        lc::install::manifest_cache_read(cache.store, "tamsel", "live", wanted, lc::install::CacheArea::verified);
    if (!entry) return entry.error().display();
    if (!*entry) return "absent";
    return (*entry)->sidecar ? "sidecar " + *(*entry)->sidecar : "no sidecar";
  };
  std::string upper = digest;
  // The cast to unsigned char keeps std::toupper defined for every byte value.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(read(digest), "sidecar sig");
  // Only the exact lower-case 64-character digest is found. Upper case, 63 characters or 65
  // characters read as absent, not as an error.
  EXPECT_EQ(read(upper), "absent");
  EXPECT_EQ(read(digest.substr(1)), "absent");
  EXPECT_EQ(read(digest + "0"), "absent");
  fs::remove(cache.area + "/" + digest + ".sig");
  // A missing sidecar still returns the entry, since the sidecar is optional on read.
  EXPECT_EQ(read(digest), "no sidecar");
  std::ofstream(cache.area + "/" + digest + ".receipt.json", std::ios::trunc)
      << lc::trust::serialize_install_receipt(receipt_for("other bytes"));
  // A receipt whose digest names other bytes makes the read fail outright rather than report
  // absent.
  EXPECT_EQ(read(digest), "io error: cached manifest fails its receipt digest binding");
  fs::remove(cache.area + "/" + digest + ".receipt.json");
  // Without its receipt the manifest is treated as not cached, even though the .json file is still
  // there.
  EXPECT_EQ(read(digest), "absent");
  auto unsafe =
      lc::install::manifest_cache_read(cache.store, "Tamsel", "../live", digest, lc::install::CacheArea::verified);
  ASSERT_FALSE(unsafe);
  // Both ids are unsafe here, "Tamsel" only by its capital letter, and the error names the game.
  EXPECT_EQ(unsafe.error(), CoreError(CoreError::InvalidArgument{"install_update", "game is not a safe id"}));
}

// Scanning before anything is stored succeeds with an empty list. Files named with an upper-case
// digest or a short name are skipped rather than rejected. A single receipt that does not parse
// fails the whole scan instead of dropping that entry.
TEST(ManifestCache, TheScanTakesManifestNamesOnlyAndFailsOnACorruptEntry) {
  Cache cache;
  auto empty = lc::install::manifest_cache_scan(cache.store, "tamsel", "live");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  const std::string a = manifest_of_size(1'000, 9), b = manifest_of_size(1'001, 9);
  ASSERT_EQ(stored(cache, a, "sig", receipt_for(a)), "ok");
  ASSERT_EQ(stored(cache, b, "sig", receipt_for(b)), "ok");
  std::string upper = lc::crypto::sha256_hex(a);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::ofstream(cache.area + "/" + upper + ".json") << a;
  std::ofstream(cache.area + "/short.json") << a;
  std::vector<std::pair<std::string, std::uint64_t>> expected = {{lc::crypto::sha256_hex(a), 9},
                                                                 {lc::crypto::sha256_hex(b), 9}};
  // The expected pairs of digest and sequence are sorted before comparing, since the scan is
  // checked against sorted order.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lc::install::manifest_cache_scan(cache.store, "tamsel", "live").value(), expected);
  // Truncating the receipt to "{" leaves a receipt that cannot parse.
  std::ofstream(cache.area + "/" + lc::crypto::sha256_hex(b) + ".receipt.json", std::ios::trunc) << "{";
  auto corrupt = lc::install::manifest_cache_scan(cache.store, "tamsel", "live");
  ASSERT_FALSE(corrupt);
  EXPECT_TRUE(corrupt.error().display().starts_with("io error: cached install receipt is corrupt: "))
      << corrupt.error().display();
}

// A dev store writes digest.sig and digest.devkey under manifests-dev. The .devkey file holds the
// anchor as JSON with version, key_id and public_key_hex. The digest must be exactly 64 lower-case
// hex characters, and the sidecar 1 to 4,096 bytes.
TEST(ManifestCache, ADevAuthorisationKeepsTheSidecarAndTheAnchor) {
  const lc::trust::TrustAnchor anchor{3, "dev-key", std::string(64, 'e')};
  const std::string digest(64, 'd');
  std::string upper = digest;
  upper[0] = 'D';
  const struct {
    const char* label;
    std::string game, digest, sidecar;
    std::string outcome;
  } cases[] = {
      {"a 4,096-byte sidecar", "tamsel", digest, std::string(4'096, 's'), "ok"},
      {"upper case", "tamsel", upper, "sig",
       "invalid argument for 'install_update': dev authorization digest is not a manifest digest"},
      {"63 characters", "tamsel", digest.substr(1), "sig",
       "invalid argument for 'install_update': dev authorization digest is not a manifest digest"},
      {"65 characters", "tamsel", digest + "d", "sig",
       "invalid argument for 'install_update': dev authorization digest is not a manifest digest"},
      {"empty sidecar", "tamsel", digest, "", "io error: dev authorization sidecar is missing or oversize"},
      {"4,097 bytes", "tamsel", digest, std::string(4'097, 's'),
       "io error: dev authorization sidecar is missing or oversize"},
      {"unsafe game", "x/y", "", "", "invalid argument for 'install_update': game is not a safe id"},
  };
  for (const auto& c : cases) {
    Cache cache;
    auto stored = lc::install::manifest_cache_store_dev(cache.store, c.game, "live", c.digest, c.sidecar, anchor);
    EXPECT_EQ(stored ? "ok" : stored.error().display(), c.outcome) << c.label;
    // The path is always built from the valid digest and game tamsel, so the failing cases check
    // that nothing appeared where a success would write. read_text is expected to give empty text
    // there.
    const std::string dev = cache.installs + "/tamsel/live/manifests-dev/" + digest;
    EXPECT_EQ(tamctl_test::read_text(dev + ".sig"), c.outcome == "ok" ? c.sidecar : "") << c.label;
    EXPECT_EQ(
        tamctl_test::read_text(dev + ".devkey"),
        c.outcome == "ok" ? R"({"version":3,"key_id":"dev-key","public_key_hex":")" + std::string(64, 'e') + "\"}" : "")
        << c.label;
  }
}

}  // namespace
