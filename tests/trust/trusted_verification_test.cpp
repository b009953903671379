// Documents signed at test time by the `openssl` command, verified through
// a trust store: floors, news authorities, receipts and retired anchors,
// launcher releases, and the refusals of each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/sha256.hpp"
#include "document_edit.hpp"
#include "openssl_signer.hpp"
#include "support/temp_dir.hpp"
#include "trust/launcher_trust.hpp"
#include "trust/manifest_trust.hpp"
#include "trust/news_trust.hpp"

namespace lt = launcher_core::trust;
namespace lc = launcher_core::catalog;
namespace crypto = launcher_core::crypto;
using catalog_test::OpensslSigner;
using document_edit::Edit;

namespace {

// A fixed verification time, so expiry checks on fresh manifests do not depend on the real clock.
constexpr std::uint64_t kNow = 1'800'000'000;
// The key id that the root anchor and every root-signed sidecar name.
constexpr const char* kRootKeyId = "fixture-key-01";
// The key id of the news key that the manifest delegates to.
constexpr const char* kNewsKeyId = "tamsel-news-01";

// Reads a fixture document from the documents directory under the TAMCTL_TEST_DATA path.
std::string fixture(const char* name) {
  return tamctl_test::read_text(std::string(TAMCTL_TEST_DATA) + "/documents/" + name);
}

// A document's exact bytes together with the detached sidecar signature over them.
struct Signed {
  std::string bytes;
  std::string sidecar;
};

// Gives the error's reason code, or "ok" on success, so outcomes compare as strings.
template <class T>
std::string reason(const lt::TrustResult<T>& result) {
  return result ? "ok" : std::string(lt::trust_error_reason_code(result.error()));
}

// Gives the full displayed error text, or "ok" on success.
template <class T>
std::string shown(const lt::TrustResult<T>& result) {
  return result ? "ok" : lt::trust_error_display(result.error());
}

// One root signer and one news signer for the whole suite: each key costs
// two `openssl` runs.
class TrustedVerification : public ::testing::Test {
 protected:
  // A third signer, next_root_, supplies the other key in the news tests and the new root in the
  // rotation test. All three are created once here and deleted in TearDownTestSuite.
  static void SetUpTestSuite() {
    root_ = new OpensslSigner();
    news_ = new OpensslSigner();
    next_root_ = new OpensslSigner();
  }
  static void TearDownTestSuite() {
    delete root_;
    delete news_;
    delete next_root_;
  }

  // The root signer's key under kRootKeyId; the version parameter lets tests build a store whose
  // anchor version differs from 1.
  static lt::TrustAnchor root_anchor(std::uint32_t version = 1) {
    return lt::TrustAnchor{version, kRootKeyId, root_->public_key_hex()};
  }
  // A new store that trusts only the root anchor at version 1, with every floor and map empty.
  static lt::PersistedTrustStore store() { return lt::trust_store_new(root_anchor()); }

  // The fixture manifest with its news delegated to the news signer, then
  // the edits, signed by `signer`.
  static Signed manifest(std::vector<Edit> edits, const OpensslSigner* signer = nullptr) {
    // The news-key edit goes first, so a caller's edit of the same path, such as removing
    // news.signing_key, is applied over it.
    edits.insert(edits.begin(), Edit{"news.signing_key.public_key_hex", "\"" + news_->public_key_hex() + "\""});
    const std::string bytes = document_edit::edited(fixture("manifest.json"), edits);
    // The sidecar always names kRootKeyId; passing another signer gives a signature that claims
    // the root key id but does not match the anchor's key.
    return {bytes, (signer ? signer : root_)->sidecar(lc::SigningRole::manifest, bytes, kRootKeyId)};
  }

  // Game tamsel, channel live, flavor public on linux x86_64; `minimum` is an optional caller
  // floor on the release sequence.
  static lt::ManifestTarget target(std::optional<std::uint64_t> minimum = std::nullopt) {
    return lt::ManifestTarget{minimum, "tamsel", "live", "public",
                              lt::TargetPlatform{lc::OsName::linux, lc::ArchName::x86_64}};
  }

  static inline OpensslSigner* root_ = nullptr;
  static inline OpensslSigner* news_ = nullptr;
  static inline OpensslSigner* next_root_ = nullptr;
};

// Verifying the unedited fixture yields a receipt with release sequence 42 and anchor version 1
// and raises the tamsel/live floor to 42. The flipped-byte cases use trust_verify_manifest, which
// must leave a fresh store unchanged on refusal.
TEST_F(TrustedVerification, ASignedManifestVerifiesAndOneFlippedByteDoesNot) {
  auto trust = store();
  const Signed doc = manifest({});
  const auto verified = lt::trust_verify_fresh_manifest(trust, doc.bytes, doc.sidecar, target(), kNow);
  ASSERT_TRUE(verified) << shown(verified);
  EXPECT_TRUE(verified->fixture_verified);
  EXPECT_EQ(verified->digest, crypto::sha256_hex(doc.bytes));
  EXPECT_EQ(verified->receipt,
            (lt::InstallReceipt{1, "tamsel", "live", 42, crypto::sha256_hex(doc.bytes), kRootKeyId, 1}));
  EXPECT_EQ(trust.manifest_floors.at("tamsel/live"), 42u);

  // Flips the lowest bit of the first, middle and last byte, so a change at either end of the
  // signed bytes or in the middle is caught.
  for (const std::size_t at : {std::size_t{0}, doc.bytes.size() / 2, doc.bytes.size() - 1}) {
    SCOPED_TRACE(at);
    std::string flipped = doc.bytes;
    flipped[at] = static_cast<char>(flipped[at] ^ 0x01);
    auto fresh = store();
    const auto refused = lt::trust_verify_manifest(fresh, flipped, doc.sidecar, target(), kNow);
    EXPECT_EQ(reason(refused), "bad-signature");
    EXPECT_EQ(shown(refused), "signature verification failed");
    EXPECT_EQ(fresh, store());
  }
}

TEST_F(TrustedVerification, TheSidecarIsCheckedAgainstTheAnchorFirst) {
  const Signed doc = manifest({});
  // The same bytes signed under another key id are untrusted, and a signature made under the news
  // role's context is refused as wrong-target, so a signature for one role does not pass for
  // another.
  const std::string other_key = root_->sidecar(lc::SigningRole::manifest, doc.bytes, "fixture-key-02");
  const std::string news_role = root_->sidecar(lc::SigningRole::news, doc.bytes, kRootKeyId);
  // The sidecar is padded with spaces to exactly 4096 bytes, which is accepted; one more byte is
  // oversize-payload.
  const std::string at_limit = doc.sidecar + std::string(4096 - doc.sidecar.size(), ' ');
  const struct {
    const char* name;
    std::string sidecar;
    const char* reason;
  } cases[] = {
      {"another key id", other_key, "untrusted-key"},
      {"the news role's context", news_role, "wrong-target"},
      {"4096 bytes", at_limit, "ok"},
      {"4097 bytes", at_limit + " ", "oversize-payload"},
      {"no JSON", "signature", "bad-sidecar"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto trust = store();
    EXPECT_EQ(reason(lt::trust_verify_manifest(trust, doc.bytes, c.sidecar, target(), kNow)), c.reason);
  }
}

// Flavor matching is case-sensitive and rejects an empty flavor, and a staff target gets its own
// message. A platform with no bundle and another channel are also refused, each with a different
// displayed text.
TEST_F(TrustedVerification, TargetsFlavorAndPlatform) {
  const Signed doc = manifest({});
  auto staff = target();
  staff.flavor = "staff";
  auto cased = target();
  cased.flavor = "Public";
  auto empty = target();
  empty.flavor = "";
  auto mac = target();
  mac.platform = lt::TargetPlatform{lc::OsName::macos, lc::ArchName::aarch64};
  auto beta = target();
  beta.channel = "beta";
  const struct {
    const char* name;
    lt::ManifestTarget target;
    const char* reason;
    const char* display;
  } cases[] = {
      {"staff target, public manifest", staff, "wrong-target", "non-public flavor is never served publicly"},
      {"flavor in another case", cased, "wrong-target", "document identity does not match the expected target"},
      {"empty flavor", empty, "wrong-target", "document identity does not match the expected target"},
      {"no bundle for the platform", mac, "wrong-target", "document identity does not match the expected target"},
      {"another channel", beta, "wrong-target", "document identity does not match the expected game and channel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto trust = store();
    const auto result = lt::trust_verify_manifest(trust, doc.bytes, doc.sidecar, c.target, kNow);
    EXPECT_EQ(reason(result), c.reason);
    EXPECT_EQ(shown(result), c.display);
    // A refusal for any target leaves the store exactly as it was.
    EXPECT_EQ(trust, store()) << "a refusal changed the store";
  }
  // trust_verify_manifest takes the store by mutable reference, so dereferencing a new heap copy
  // gives a throwaway lvalue; only the verified manifest is used afterwards.
  const auto verified = lt::trust_verify_manifest(*std::make_unique<lt::PersistedTrustStore>(store()), doc.bytes,
                                                  doc.sidecar, target(), kNow);
  ASSERT_TRUE(verified);
  // The runtime is looked up per platform: linux x86_64 has version 17.0.9+9, while macos x86_64
  // has no entry and is refused as wrong-target.
  const auto runtime = lt::manifest_runtime_for_platform(verified->manifest, lc::OsName::linux, lc::ArchName::x86_64);
  ASSERT_TRUE(runtime);
  EXPECT_EQ(runtime->version, "17.0.9+9");
  EXPECT_EQ(reason(lt::manifest_runtime_for_platform(verified->manifest, lc::OsName::macos, lc::ArchName::x86_64)),
            "wrong-target");
}

// One store through a sequence of checks: an equal sequence passes, a lower
// one is stale, the caller's minimum counts too, and the floor only rises
// once a manifest has been accepted in full.
TEST_F(TrustedVerification, FloorsRiseOnlyAfterFullAcceptance) {
  auto mac = target();
  mac.platform = lt::TargetPlatform{lc::OsName::macos, lc::ArchName::x86_64};
  const struct {
    const char* name;
    std::uint64_t sequence;
    lt::ManifestTarget target;
    const char* reason;
    std::uint64_t floor_after;
  } steps[] = {
      {"equal to the stored floor", 7, target(5), "ok", 7},
      {"below the stored floor", 6, target(5), "stale-sequence", 7},
      {"accepted higher", 9, target(), "ok", 9},
      {"below the raised floor", 7, target(), "stale-sequence", 9},
      {"the caller's minimum above the floor", 9, target(12), "stale-sequence", 9},
      {"refused after the verifier passed", 30, mac, "wrong-target", 9},
      {"accepted at the minimum", 12, target(12), "ok", 12},
  };
  // Walking through the steps from a floor of 7: sequence 7 passes, 6 is stale, and 9 raises the
  // floor to 9. Then 7 is stale, and 9 with a minimum of 12 is stale. Sequence 30 on mac is signed
  // correctly but has no bundle, so the floor stays 9. Finally 12 with a minimum of 12 raises the
  // floor to 12.
  auto trust = store();
  trust.manifest_floors["tamsel/live"] = 7;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    // Every step re-signs the fixture with its own release_sequence, so only the sequence and the
    // target vary.
    const Signed doc = manifest({{"release_sequence", std::to_string(s.sequence)}});
    const auto result = lt::trust_verify_manifest(trust, doc.bytes, doc.sidecar, s.target, kNow);
    EXPECT_EQ(reason(result), s.reason) << shown(result);
    EXPECT_EQ(trust.manifest_floors.at("tamsel/live"), s.floor_after);
  }
}

// The fixture manifest carries news epoch 3. A lower stored epoch is replaced, a higher one is
// kept while the manifest is still accepted, and the same epoch with the same key only updates the
// anchor version. The same epoch with a different key, or with a key where none was stored, is
// malformed.
TEST_F(TrustedVerification, NewsAuthoritiesFollowTheirEpochs) {
  const lc::NewsSigningKey delegated{kNewsKeyId, news_->public_key_hex()};
  const lc::NewsSigningKey other{"tamsel-news-02", next_root_->public_key_hex()};
  const std::string small_order = "01" + std::string(62, '0');
  const struct {
    const char* name;
    std::optional<lt::NewsAuthority> stored;
    std::vector<Edit> edits;
    const char* reason;
    std::optional<lt::NewsAuthority> after;
    std::uint64_t floor_after;
  } cases[] = {
      {"nothing stored", std::nullopt, {}, "ok", lt::NewsAuthority{3, delegated, 2}, 42},
      {"a lower stored epoch", lt::NewsAuthority{2, other, 1}, {}, "ok", lt::NewsAuthority{3, delegated, 2}, 42},
      {"a higher stored epoch stays", lt::NewsAuthority{5, other, 1}, {}, "ok", lt::NewsAuthority{5, other, 1}, 42},
      {"the same epoch and key refresh the anchor version",
       lt::NewsAuthority{3, delegated, 1},
       {},
       "ok",
       lt::NewsAuthority{3, delegated, 2},
       42},
      {"the same epoch with another key",
       lt::NewsAuthority{3, other, 2},
       {},
       "malformed",
       lt::NewsAuthority{3, other, 2},
       0},
      {"the same epoch, a key where none was",
       lt::NewsAuthority{3, std::nullopt, 2},
       {},
       "malformed",
       lt::NewsAuthority{3, std::nullopt, 2},
       0},
      {"no delegated key records the anchor",
       std::nullopt,
       {{"news.signing_key", std::nullopt}},
       "ok",
       lt::NewsAuthority{3, std::nullopt, 2},
       42},
      {"a small-order delegated key",
       std::nullopt,
       {{"news.signing_key.public_key_hex", "\"" + small_order + "\""}},
       "malformed",
       std::nullopt,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The anchor is version 2 here, so an authority recorded by this manifest shows anchor_version
    // 2, which tells it apart from the stored entries at version 1.
    auto trust = lt::trust_store_new(root_anchor(2));
    // Authorities are keyed by game and flavor, here tamsel/public.
    if (c.stored) trust.news_authorities["tamsel/public"] = *c.stored;
    const Signed doc = manifest(c.edits);
    const auto result = lt::trust_verify_manifest(trust, doc.bytes, doc.sidecar, target(), kNow);
    EXPECT_EQ(reason(result), c.reason) << shown(result);
    const auto entry = trust.news_authorities.find("tamsel/public");
    EXPECT_EQ(entry == trust.news_authorities.end() ? std::nullopt : std::optional(entry->second), c.after);
    // trust_manifest_floor gives 0 where no floor is stored, so a refused manifest leaves 0 and an
    // accepted one leaves 42.
    EXPECT_EQ(lt::trust_manifest_floor(trust, "tamsel", "live"), c.floor_after);
  }
  // The stored authority has the same epoch 3 but another key, which fixes the exact message for a
  // key change without raising the epoch.
  auto trust = store();
  trust.news_authorities["tamsel/public"] = lt::NewsAuthority{3, other, 1};
  const Signed doc = manifest({});
  EXPECT_EQ(shown(lt::trust_verify_manifest(trust, doc.bytes, doc.sidecar, target(), kNow)),
            "malformed document: manifest changes the news signing key without raising news.authority_epoch");
  const Signed weak = manifest({{"news.signing_key.public_key_hex", "\"" + small_order + "\""}});
  EXPECT_EQ(shown(lt::trust_verify_manifest(trust, weak.bytes, weak.sidecar, target(), kNow)),
            "malformed document: news.signing_key.public_key_hex is not an ed25519 public key");
}

// The store's anchor is version 1. A delegation recorded under anchor version 0 is therefore
// untrusted, and the anchor may sign news only where no key is delegated. Without a stored
// authority the feed reports epoch 0; a keyless authority lends its own epoch.
TEST_F(TrustedVerification, NewsVerifiesWithItsAuthority) {
  const std::string feed = fixture("news.json");
  const std::string by_news = news_->sidecar(lc::SigningRole::news, feed, kNewsKeyId);
  const std::string by_root = root_->sidecar(lc::SigningRole::news, feed, kRootKeyId);
  std::string flipped = feed;
  flipped[feed.size() / 2] = static_cast<char>(flipped[feed.size() / 2] ^ 0x01);
  const lc::NewsSigningKey delegated{kNewsKeyId, news_->public_key_hex()};
  const struct {
    const char* name;
    std::optional<lt::NewsAuthority> stored;
    std::string feed;
    std::string sidecar;
    const char* reason;
    std::uint64_t epoch;
  } cases[] = {
      {"the delegated key", lt::NewsAuthority{4, delegated, 1}, feed, by_news, "ok", 4},
      {"the anchor where nothing is delegated", std::nullopt, feed, by_root, "ok", 0},
      {"the anchor under a keyless authority", lt::NewsAuthority{6, std::nullopt, 1}, feed, by_root, "ok", 6},
      {"the anchor where news is delegated", lt::NewsAuthority{4, delegated, 1}, feed, by_root, "bad-sidecar", 0},
      {"the delegated key without delegation", std::nullopt, feed, by_news, "untrusted-key", 0},
      {"a delegation under an older anchor", lt::NewsAuthority{4, delegated, 0}, feed, by_news, "untrusted-key", 0},
      {"one flipped byte", lt::NewsAuthority{4, delegated, 1}, flipped, by_news, "bad-signature", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto trust = store();
    if (c.stored) trust.news_authorities["tamsel/public"] = *c.stored;
    const auto result = lt::trust_verify_news_feed(trust, c.feed, c.sidecar, lt::news_target_public("tamsel"));
    EXPECT_EQ(reason(result), c.reason) << shown(result);
    // The epoch is checked only on success, because the cases' 0 for refusals is never compared.
    if (result) {
      EXPECT_EQ(result->authority_epoch, c.epoch);
    }
  }
}

// A manifest accepted with no delegated key lets the anchor sign that
// game's news, and the feed carries the recorded epoch.
TEST_F(TrustedVerification, AnAcceptedManifestGovernsItsGamesNews) {
  auto trust = store();
  // The manifest drops its news key and sets epoch 8, so after acceptance the store holds a
  // keyless authority that the news check reads.
  const Signed doc = manifest({{"news.signing_key", std::nullopt}, {"news.authority_epoch", "8"}});
  ASSERT_TRUE(lt::trust_verify_manifest(trust, doc.bytes, doc.sidecar, target(), kNow));
  const std::string feed = fixture("news.json");
  const auto news = lt::trust_verify_news_feed(trust, feed, root_->sidecar(lc::SigningRole::news, feed, kRootKeyId),
                                               lt::news_target_public("tamsel"));
  ASSERT_TRUE(news) << shown(news);
  EXPECT_EQ(news->authority_epoch, 8u);
}

TEST_F(TrustedVerification, ReceiptsBindTheirManifestAcrossARotation) {
  auto issued_store = store();
  const Signed doc = manifest({});
  const auto issued = lt::trust_verify_manifest(issued_store, doc.bytes, doc.sidecar, target(), kNow);
  ASSERT_TRUE(issued) << shown(issued);
  const lt::InstallReceipt receipt = issued->receipt;

  // After a rotation the old root is retired; the receipt names it.
  auto rotated = lt::trust_store_new(lt::TrustAnchor{2, "fixture-key-02", next_root_->public_key_hex()});
  // The first retired entry shares the receipt's key id but holds another key and, after the next
  // line, version 9, so a lookup must match the version as well as the key id. The second entry is
  // the real issuing anchor.
  rotated.retired_anchors = {lt::TrustAnchor{1, "fixture-key-01", next_root_->public_key_hex()}, root_anchor(1)};
  rotated.retired_anchors[0].version = 9;
  // A floor of 100 is far above the receipt's sequence 42, yet the retired-anchor case still
  // passes, so reverifying a cached manifest does not apply the floor.
  rotated.manifest_floors["tamsel/live"] = 100;

  // Copies the issued receipt and applies one change, so each case differs from the valid receipt
  // in a single field.
  auto with = [&](auto change) {
    lt::InstallReceipt r = receipt;
    change(r);
    return r;
  };
  std::string flipped = doc.bytes;
  flipped[10] = static_cast<char>(flipped[10] ^ 0x01);
  auto cased = target();
  cased.flavor = "PUBLIC";
  auto mac = target();
  mac.platform = lt::TargetPlatform{lc::OsName::macos, lc::ArchName::x86_64};
  const struct {
    const char* name;
    const lt::PersistedTrustStore* store;
    std::string bytes;
    lt::InstallReceipt receipt;
    lt::ManifestTarget target;
    const char* reason;
  } cases[] = {
      {"the issuing anchor", &issued_store, doc.bytes, receipt, target(), "ok"},
      {"a retired anchor, below the floor", &rotated, doc.bytes, receipt, target(), "ok"},
      {"schema 2", &issued_store, doc.bytes, with([](auto& r) { r.schema = 2; }), target(), "malformed"},
      {"another game", &issued_store, doc.bytes, with([](auto& r) { r.game = "quon"; }), target(), "wrong-target"},
      {"another channel", &issued_store, doc.bytes, with([](auto& r) { r.channel = "beta"; }), target(),
       "wrong-target"},
      {"one byte off the bound bytes", &issued_store, flipped, receipt, target(), "manifest-digest-mismatch"},
      {"a retired key id with another version", &rotated, doc.bytes, with([](auto& r) { r.anchor_version = 3; }),
       target(), "untrusted-key"},
      {"an unknown key id", &rotated, doc.bytes, with([](auto& r) { r.key_id = "fixture-key-07"; }), target(),
       "untrusted-key"},
      {"a flavor word in capitals", &issued_store, doc.bytes, receipt, cased, "wrong-target"},
      {"no bundle for the platform", &issued_store, doc.bytes, receipt, mac, "wrong-target"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const lt::PersistedTrustStore before = *c.store;
    // The store is passed as const, and the copy taken before the call shows that no case changes
    // it.
    const auto result = lt::trust_reverify_cached_manifest(*c.store, c.bytes, doc.sidecar, c.receipt, c.target);
    EXPECT_EQ(reason(result), c.reason) << shown(result);
    EXPECT_EQ(*c.store, before);
    if (result) {
      // A reverified manifest is not marked fixture_verified, and the receipt comes back as given,
      // with the digest of the originally issued bytes.
      EXPECT_FALSE(result->fixture_verified);
      EXPECT_EQ(result->receipt, c.receipt);
      EXPECT_EQ(result->digest, receipt.manifest_digest);
    }
  }
  EXPECT_EQ(shown(lt::trust_reverify_with_receipt(issued_store, doc.bytes, doc.sidecar,
                                                  with([](auto& r) { r.schema = 2; }), target())),
            "malformed document: install receipt has an unknown schema version");
  // The lookup skips the version-9 entry with the same key id and returns the second entry, whose
  // key id and version match the receipt.
  EXPECT_EQ(lt::find_retired_anchor(rotated.retired_anchors, receipt), &rotated.retired_anchors[1]);
}

// A cached manifest is judged at time 0: one past its expiry re-verifies,
// only `not_after` 0 is expired.
TEST_F(TrustedVerification, CachedManifestsAreNotRefusedForTheirAge) {
  const struct {
    const char* name;
    std::uint64_t not_after;
    const char* reason;
  } cases[] = {
      {"expired long ago", 1'000, "ok"},
      {"expiring at 0", 0, "expired"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // not_after is edited before signing, and both values fail the fresh check at kNow, so any
    // difference between the two comes only from the receipt path.
    const Signed doc = manifest({{"not_after", std::to_string(c.not_after)}});
    auto fresh = store();
    EXPECT_EQ(reason(lt::trust_verify_manifest(fresh, doc.bytes, doc.sidecar, target(), kNow)), "expired");
    // The receipt's digest is taken from the edited bytes, so the digest check passes and only
    // expiry decides the outcome.
    const lt::InstallReceipt receipt{1, "tamsel", "live", 42, crypto::sha256_hex(doc.bytes), kRootKeyId, 1};
    EXPECT_EQ(reason(lt::trust_reverify_with_receipt(store(), doc.bytes, doc.sidecar, receipt, target())), c.reason);
  }
}

TEST_F(TrustedVerification, LauncherReleasesRaiseTheirChannelFloor) {
  const std::string release = fixture("launcher.json");
  const std::string sidecar = root_->sidecar(lc::SigningRole::launcher, release, kRootKeyId);
  // No caller minimum and no platform: channel stable and flavor public only.
  const lt::LauncherTarget plain{std::nullopt, "stable", "public", std::nullopt};
  auto trust = store();
  const auto accepted = lt::trust_verify_launcher_release(trust, release, sidecar, plain, kNow);
  ASSERT_TRUE(accepted) << shown(accepted);
  // The fixture release has sequence 9, so acceptance raises the stable floor from nothing to 9.
  EXPECT_EQ(trust.launcher_floors.at("stable"), 9u);

  auto staff = plain;
  staff.flavor = "staff";
  auto mac = plain;
  mac.platform = lt::TargetPlatform{lc::OsName::macos, lc::ArchName::x86_64};
  auto windows = plain;
  windows.platform = lt::TargetPlatform{lc::OsName::windows, lc::ArchName::x86_64};
  auto high = plain;
  high.minimum_sequence = 10;
  std::string flipped = release;
  flipped[5] = static_cast<char>(flipped[5] ^ 0x01);
  const struct {
    const char* name;
    std::string bytes;
    lt::LauncherTarget target;
    const char* reason;
  } cases[] = {
      {"equal to the raised floor", release, windows, "ok"},
      {"a staff target", release, staff, "wrong-target"},
      {"no build for the platform", release, mac, "wrong-target"},
      {"below the caller's minimum", release, high, "stale-sequence"},
      {"one flipped byte", flipped, plain, "bad-signature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case works on a copy of the raised store; the equal sequence on windows passes without
    // changing the floor, and no refusal lowers or raises it.
    auto copy = trust;
    EXPECT_EQ(reason(lt::trust_verify_launcher_release(copy, c.bytes, sidecar, c.target, kNow)), c.reason);
    EXPECT_EQ(copy.launcher_floors.at("stable"), 9u);
  }
}

}  // namespace
