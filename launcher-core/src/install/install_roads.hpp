#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "install/install_options.hpp"
#include "install/install_store.hpp"
#include "network/chunk_sink.hpp"
#include "network/http_client_settings.hpp"
#include "protocol/install_contract.hpp"
#include "trust/trust_anchor.hpp"
#include "trust/verified_manifest.hpp"

// The two roads by which `install_update` comes to a verified release and
// a source of its artifacts; the caller then runs the install
// (install_update_operation) on a worker of its own:
//   - the fixture road, dev mode only: a local signed manifest verified in
//     full against its own anchor (the dev test root unless the fixture
//     names another), its artifacts read from an overlay directory or
//     fetched over HTTP; once installed, the manifest's dev launch
//     authorization is filed;
//   - the production road: the newest cached release the version admits,
//     verified again against the persisted trust store before anything is
//     downloaded (its earlier verification alone is never trusted), its
//     artifacts fetched over HTTP.
// Over HTTP only the origins the manifest's download URLs name are
// admitted.
namespace launcher_core::install {

enum class InstallMode : std::uint8_t { production, dev };

// What the roads need of the owner.
struct RoadOwner {
  const InstallStore& store;
  const network::HttpClientSettings& http;
  InstallMode mode = InstallMode::production;
  // Where the persisted trust store lies; none: the install root's parent.
  std::optional<std::string> data_root;
  std::uint64_t now = 0;  // Unix seconds: the fixture's freshness
};

// The fixture road's record of what its dev launch authorization is filed
// from.
struct DevAuthorization {
  std::string digest;
  std::string sidecar;
  trust::TrustAnchor anchor;
};

// A release ready to install.
struct InstallPlan {
  trust::VerifiedManifest verified;
  RequestedVersion version;  // the request's, as the road parsed it
  std::unique_ptr<network::ArtifactSource> source;
  std::optional<DevAuthorization> dev_authorization;  // the fixture road's
};

// A dev fixture's signed manifest and its detached sidecar, as read.
struct FixtureFiles {
  std::string manifest;
  std::string sidecar;
};

// Reads a fixture's manifest, then its sidecar, each whole
// (stored_files::read_named_file). An unreadable one is `Io` "fixture
// manifest read failed: {}" or "fixture sidecar read failed: {}", the
// path as the request gave it, then the system's text, in the braces.
[[nodiscard]] InstallResult<FixtureFiles> read_fixture_files(const stored_files::InstallFs& files,
                                                             const protocol::DevManifestFixture& fixture);

// The road of the request: the fixture road when it names a fixture, else
// the production road. Refusals are `InvalidArgument` {"install_update",
// ...}; a release nobody has is `NotFound` {"manifest",
// "<game>/<channel>@<version>"}; an unreadable fixture file is
// read_fixture_files's error.
[[nodiscard]] InstallResult<InstallPlan> plan_install(const RoadOwner& owner,
                                                      const protocol::InstallUpdateRequest& request);

// What follows a successful install of `plan`: the fixture road files its
// dev launch authorization ("fixture install succeeded but dev launch
// authorization failed: {}" when it cannot); the production road has
// nothing left to do.
[[nodiscard]] InstallResult<void> settle_installed_plan(const InstallStore& store,
                                                        const protocol::InstallUpdateRequest& request,
                                                        const InstallPlan& plan);

}  // namespace launcher_core::install
