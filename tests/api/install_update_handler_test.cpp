// install_update and cancel_operation through their handlers: a fixture
// manifest signed at test time installed over HTTPS from the loopback
// server (reached under the release host's name through the context's
// transport settings), a cancel that lands while a transfer runs, and the
// handler's refusals with their exact texts.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "api/handlers.hpp"
#include "api/operation_registry.hpp"
#include "handler_fixture.hpp"
#include "install/manifest_cache.hpp"
#include "json/json.hpp"
#include "network/loopback_fetch.hpp"
#include "openssl_signer.hpp"
#include "support/installed_channel.hpp"
#include "support/real_services.hpp"

namespace {

namespace lc = launcher_core;
namespace api = launcher_core::api;
using namespace std::chrono_literals;
using lc::protocol::CoreError;
using tamctl_test::FixtureFile;

// Three files, one of them a 100,000-byte body; the first test expects at least one
// DownloadProgress event while these are fetched.
const std::vector<FixtureFile> kFiles = {
    {"client.jar", "the client"}, {"lib/a.jar", std::string(100'000, 'a')}, {"lib/b.jar", "b"}};

// Renders success as JSON text and failure as its display text, so both kinds of answer compare as
// one string.
template <class T>
std::string shown(const std::expected<T, CoreError>& result) {
  if (!result) return result.error().display();
  return lc::json::to_text(*result);
}

class InstallUpdateHandler : public ::testing::Test {
 protected:
  // http_ is built from site_, which is declared before it; the members' order is what makes this
  // initializer see a constructed site.
  InstallUpdateHandler() : http_(site_.settings()), services_{tamctl_test::real_services(), http_} {}

  // Dev mode by default, since fixture manifest input is refused in production (see the refusal
  // rows).
  std::shared_ptr<api::CommandContext> context(api::DevMode dev = api::DevMode::dev) {
    auto config = api::ContextConfig::for_owner(root_.path(), dev, root_.state(), services_);
    return api::CommandContext::create(std::move(config));
  }

  // Writes the signed manifest of `files` at `sequence`; its digest.
  std::string manifest(std::uint64_t sequence, const std::vector<FixtureFile>& files,
                       const std::string& channel = "live") {
    // Signed with the fixture key; a later call overwrites the same two files, so the last
    // manifest written is the one requested.
    tamctl_test::ManifestShape shape;
    shape.key_id = std::string(catalog_test::kFixtureKeyId);
    const std::string text = tamctl_test::fixture_manifest("tamsel", channel, sequence, files, shape);
    root_.file("fixture/manifest.json", text);
    root_.file("fixture/manifest.json.sig", signer_.sidecar(lc::catalog::SigningRole::manifest, text));
    // The digest of the exact manifest text, as it appears in the installed answer and in the
    // .devkey file name.
    return lc::crypto::sha256_hex(text);
  }
  lc::protocol::InstallUpdateRequest request(std::optional<std::string> operation_id) {
    // Key id and public key are given together; the "half an anchor" row removes one of them to be
    // refused.
    lc::protocol::DevManifestFixture fixture{root_ / "fixture/manifest.json", root_ / "fixture/manifest.json.sig",
                                             std::string(catalog_test::kFixtureKeyId), signer_.public_key_hex(),
                                             std::nullopt};
    return {"tamsel", "live", "latest", std::move(operation_id), std::move(fixture)};
  }
  void serve(const std::vector<FixtureFile>& files) {
    // Only the given files get a route, so a file left out is answered with the server's error
    // page.
    for (const auto& file : files) site_.server.route("/live/" + file.name, test_support::Reply{.body = file.bytes});
  }
  std::string cancel(api::CommandContext& context, const std::string& id) {
    return shown(api::handle_cancel_operation(context, {id}));
  }
  // The types of the events published so far, with the last one whole.
  std::vector<std::string> event_types() {
    std::vector<std::string> types;
    for (const auto& event : root_.state()->lock()->events().retained()) {
      const std::string text = lc::json::to_text(event->record.event);
      // 9 is the length of `{"type":"`; for `{"type":"UpdateInstalled",...` the closing quote is
      // at 24, so the substring is 15 characters: UpdateInstalled.
      types.push_back(text.substr(9, text.find('"', 9) - 9));
    }
    return types;
  }
  std::string last_event() {
    auto locked = root_.state()->lock();
    // back() needs at least one retained event; the lock is held while the event is rendered.
    return lc::json::to_text(locked->events().retained().back()->record.event);
  }

  handler_test::DataRoot root_;
  lc::network::testing::LoopbackSite site_{true};
  lc::network::HttpClientSettings http_;
  api::Services services_;
  catalog_test::OpensslSigner signer_;
};

// Installs the fixture release end to end: download from the loopback site, verify, commit as
// generation 1.
TEST_F(InstallUpdateHandler, AFixtureReleaseIsDownloadedInstalledAndReportedAsCommitted) {
  serve(kFiles);
  const std::string digest = manifest(7, kFiles);
  auto ctx = context();
  auto answer = api::handle_install_update(*ctx, request("op-1"));
  // verified_files is 3, one for each entry of kFiles.
  EXPECT_EQ(shown(answer), R"({"installed":")" + digest + R"(","generation":1,"verified_files":3})");
  const auto types = event_types();
  EXPECT_EQ(types.back(), "UpdateInstalled");
  EXPECT_NE(std::find(types.begin(), types.end(), "DownloadProgress"), types.end());
  EXPECT_EQ(last_event(), R"({"type":"UpdateInstalled","data":{"operation_id":"op-1","game":"tamsel",)"
                          R"("channel":"live","version":"7","generation":1}})");
  // Once committed, a cancel is refused and the answer carries what was committed instead.
  EXPECT_EQ(cancel(*ctx, "op-1"),
            R"({"cancelled":false,"operation_id":"op-1","message":"operation already )"
            R"(committed","committed":{"instance_id":"op-1","game":"tamsel","version_generation":1}})");
  // The dev launch authorization is filed beside the dev-verified manifest.
  EXPECT_TRUE(std::filesystem::exists(root_ / ("installs/tamsel/live/manifests-dev/" + digest + ".devkey")));

  // Again: nothing to do, and still announced.
  auto again = api::handle_install_update(*ctx, request(std::nullopt));
  // A second install with no operation id finds nothing newer; the event is published again,
  // without an operation_id field.
  EXPECT_EQ(shown(again), R"({"up_to_date":true})");
  EXPECT_EQ(last_event(), R"({"type":"UpdateInstalled","data":{"game":"tamsel","channel":"live","version":"7",)"
                          R"("generation":1}})");
}

TEST_F(InstallUpdateHandler, AMissingFileFailsTheInstallAndLeavesNoOperationBehind) {
  std::vector<FixtureFile> five = {{"1.jar", "1"}, {"2.jar", "2"}, {"3.jar", "3"}, {"4.jar", "4"}, {"5.jar", "5"}};
  // 3.jar is left unserved, so its request gets the error page.
  serve({five[0], five[1], five[3], five[4]});
  manifest(7, five);
  auto ctx = context();
  // The error page streams like any body and fails the file's size and
  // digest.
  EXPECT_EQ(shown(api::handle_install_update(*ctx, request("op-404"))),
            "verification mismatch for '3.jar' in 'op-404': expected "
            "size=1/sha256=4e07408562bedb8b60ce05c1decfe3ad16b72230967de01f640b7e4729b49fce, found size>1 (stream "
            "exceeded declared size)");
  // The failed install's operation is gone: a cancel finds nothing.
  EXPECT_EQ(cancel(*ctx, "op-404"),
            R"({"cancelled":false,"operation_id":"op-404","message":"no such operation","committed":null})");
  ASSERT_FALSE(event_types().empty());
  EXPECT_EQ(event_types().back(), "VerificationMismatch");
  // Nothing was activated and staging was emptied after the failure.
  EXPECT_FALSE(std::filesystem::exists(root_ / "installs/tamsel/live/activation.json"));
  EXPECT_TRUE(std::filesystem::is_empty(root_ / "installs/tamsel/live/staging"));
}

TEST_F(InstallUpdateHandler, ACancelWhileATransferRunsEndsTheInstall) {
  const std::vector<FixtureFile> big = {{"big.jar", std::string(300'000, 'x')}};
  // Pauses for 300 ms after 65,536 bytes, leaving the cancel time to land mid-transfer.
  site_.server.route("/live/big.jar", test_support::Reply{.body = big[0].bytes, .pause_after = 65'536, .pause = 300ms});
  manifest(7, big);
  auto ctx = context();
  std::string cancelled;
  // Waits for the first request for big.jar, so the cancel comes after the transfer has begun.
  std::thread canceller([&] {
    while (site_.server.requests("/live/big.jar") == 0) std::this_thread::sleep_for(1ms);
    cancelled = cancel(*ctx, "op-slow");
  });
  auto answer = api::handle_install_update(*ctx, request("op-slow"));
  // Joined before reading `cancelled`, which the other thread writes.
  canceller.join();
  EXPECT_EQ(cancelled,
            R"({"cancelled":true,"operation_id":"op-slow","message":"operation cancelled","committed":null})");
  EXPECT_EQ(shown(answer), "operation cancelled: op-slow");
  EXPECT_EQ(cancel(*ctx, "op-slow"),
            R"({"cancelled":false,"operation_id":"op-slow","message":"no such operation","committed":null})");
  // The cancelled install leaves staging empty.
  EXPECT_TRUE(std::filesystem::is_empty(root_ / "installs/tamsel/live/staging"));
}

TEST_F(InstallUpdateHandler, RefusalsAndThePreRegisteredOperationTheyDrop) {
  // The fixture manifest targets beta while the base request asks for live, which the "another
  // channel" row relies on.
  const auto beta_digest = manifest(7, kFiles, "beta");
  // Starts from the base request with operation "op-pre" and applies one change to it.
  auto with = [&](auto change) {
    auto r = request("op-pre");
    change(r);
    return r;
  };
  using Request = lc::protocol::InstallUpdateRequest;
  const struct {
    const char* label;
    api::DevMode dev;
    Request request;
    std::string error;
  } cases[] = {
      {"a fixture in production", api::DevMode::production, with([](Request&) {}),
       "invalid argument for 'install_update': fixture manifest input is dev-only; refused in production mode"},
      {"half an anchor", api::DevMode::dev, with([](Request& r) { r.manifest_fixture->public_key_hex.reset(); }),
       "invalid argument for 'install_update': key_id and public_key_hex must be supplied together or not at all"},
      // The verification target names the requested channel, so trust
      // verification refuses it before the handler's own comparison.
      {"another channel", api::DevMode::dev, with([](Request&) {}),
       "invalid argument for 'install_update': fixture manifest rejected (wrong-target)"},
      {"a version no manifest has", api::DevMode::dev, with([](Request& r) {
         r.channel = "beta";
         r.version = "-7";
       }),
       "not found: entity 'manifest' id 'tamsel/beta@-7'"},
      {"an empty version", api::DevMode::production, with([](Request& r) {
         r.manifest_fixture.reset();
         r.version = "";
       }),
       "invalid argument for 'install_update': version must not be empty"},
      {"nothing cached", api::DevMode::production, with([](Request& r) { r.manifest_fixture.reset(); }),
       "not found: entity 'manifest' id 'tamsel/live@latest'"},
      // The file is named as the request gave it (the owner may read it in
      // another folder than the one the user typed it in), inside the
      // words callers match, before the system's text.
      {"no manifest file", api::DevMode::dev,
       with([&](Request& r) { r.manifest_fixture->manifest_path = root_ / "fixture/none.json"; }),
       "io error: fixture manifest read failed: " + root_ / "fixture/none.json" + ": No such file or directory"},
      {"no sidecar file", api::DevMode::dev,
       with([&](Request& r) { r.manifest_fixture->sig_path = root_ / "fixture/none.sig"; }),
       "io error: fixture sidecar read failed: " + root_ / "fixture/none.sig" + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto ctx = context(c.dev);
    (void)ctx->operations().track("op-pre");  // as admission does
    EXPECT_EQ(shown(api::handle_install_update(*ctx, c.request)), c.error);
    EXPECT_EQ(cancel(*ctx, "op-pre"),
              R"({"cancelled":false,"operation_id":"op-pre","message":"no such operation","committed":null})");
  }
  // Only shows the beta manifest was written; its digest is not compared.
  EXPECT_FALSE(beta_digest.empty());
}

TEST_F(InstallUpdateHandler, ACachedManifestIsVerifiedAgainstTheTrustStoreBeforeAnything) {
  tamctl_test::ManifestShape shape;
  const std::string text = tamctl_test::fixture_manifest("tamsel", "live", 3, kFiles, shape);
  // Opens the install store straight on the installs folder to place a cached manifest without
  // installing it.
  auto store =
      lc::install::install_store_open(root_ / "installs", platform::posix_file_system(), platform::system_clock());
  const lc::trust::InstallReceipt receipt{1, "tamsel", "live", 3, lc::crypto::sha256_hex(text), "k1", 1};
  // The sidecar text is not a real signature, and production re-verification must run before
  // anything else, here failing for want of a trust anchor.
  ASSERT_TRUE(lc::install::manifest_cache_store(store, "tamsel", "live", text, "sidecar", receipt));
  auto ctx = context(api::DevMode::production);
  // Production request with no fixture, so the handler takes the cached manifest for version "3".
  lc::protocol::InstallUpdateRequest r{"tamsel", "live", "3", std::nullopt, std::nullopt};
  EXPECT_EQ(shown(api::handle_install_update(*ctx, r)),
            "invalid argument for 'install_update': cached manifest failed production re-verification "
            "(no-trust-anchor)");
}

}  // namespace
