// The document diagnostics' file reads: an unreadable file is an `Io`
// error of the file as the request gave it and the system's text, and in
// the manifest check the reads come before the anchor is looked at.
#include <gtest/gtest.h>

#include "api/handlers.hpp"
#include "handler_fixture.hpp"

namespace {

namespace lc = launcher_core;
namespace api = launcher_core::api;
using lc::protocol::DevValidateCatalogRequest;
using lc::protocol::DevVerifyManifestRequest;

template <class T>
std::string read_outcome(const std::expected<T, lc::protocol::CoreError>& result) {
  return result ? "answered" : result.error().display();
}

TEST(DevDiagnostics, AnUnreadableFileIsAnIoErrorNamingTheFile) {
  handler_test::DataRoot root;
  root.file("doc.json", "{}");
  root.file("doc.json.sig", "sig");
  auto context = root.context(api::DevMode::dev);
  auto missing = [&](const std::string& name) { return "io error: " + root / name + ": No such file or directory"; };
  // Only one half of an explicit anchor: still the read failure first.
  auto manifest = [&](const std::string& bytes, const std::string& sig) {
    return DevVerifyManifestRequest{root / bytes, root / sig, "tamsel", "live", "k1", std::nullopt, {}, {}, {}};
  };
  const struct {
    const char* label;
    std::string seen;
    std::string expected;
  } cases[] = {
      {"catalog missing", read_outcome(api::handle_dev_validate_catalog(*context, {root / "none.json"})),
       missing("none.json")},
      {"manifest missing",
       read_outcome(api::handle_dev_verify_manifest(*context, manifest("none.json", "doc.json.sig"))),
       missing("none.json")},
      {"sidecar missing", read_outcome(api::handle_dev_verify_manifest(*context, manifest("doc.json", "none.sig"))),
       missing("none.sig")},
  };
  for (const auto& c : cases) EXPECT_EQ(c.seen, c.expected) << c.label;
}

}  // namespace
