#pragma once
#include <chrono>
#include <memory>
#include <string>

#include "catalog/deployment.hpp"
#include "network/guarded_fetcher.hpp"
#include "support/http_test_server.hpp"

// A loopback server reached under the release host's public name, and a
// guarded fetcher whose policy admits that origin: the production URL
// rules and policy, with only the transport pointed at 127.0.0.1 and, for
// HTTPS, the test authority trusted instead of the compiled-in roots.
namespace launcher_core::network::testing {

inline const test_support::TestCertificates& loopback_certificates() {
  static const test_support::TestCertificates certificates =
      test_support::make_test_certificates({std::string(catalog::deployment::kPrimaryClientHost)});
  return certificates;
}

struct LoopbackSite {
  explicit LoopbackSite(bool tls) : tls(tls), server(tls ? &loopback_certificates() : nullptr) {}

  // "https://releases.tamselgames.com" (the scheme's default port).
  [[nodiscard]] std::string origin() const {
    return std::string(tls ? "https://" : "http://") + std::string(catalog::deployment::kPrimaryClientHost);
  }
  [[nodiscard]] std::string url(std::string_view target) const { return origin() + std::string(target); }

  // The transport settings that reach this server under the public name.
  [[nodiscard]] HttpClientSettings settings() const {
    HttpClientSettings settings;
    settings.connect_to.push_back({std::string(catalog::deployment::kPrimaryClientHost),
                                   static_cast<std::uint16_t>(tls ? 443 : 80), "127.0.0.1", server.port()});
    if (tls) settings.root_certificates_pem = loopback_certificates().ca_pem;
    settings.proxy = "";
    return settings;
  }

  [[nodiscard]] GuardedFetcher fetcher(std::chrono::milliseconds header_stall = std::chrono::seconds{30},
                                       std::chrono::milliseconds body_stall = std::chrono::seconds{60}) const {
    return fetcher_with(settings(), header_stall, body_stall);
  }

  [[nodiscard]] GuardedFetcher fetcher_with(HttpClientSettings transport,
                                            std::chrono::milliseconds header_stall = std::chrono::seconds{30},
                                            std::chrono::milliseconds body_stall = std::chrono::seconds{60}) const {
    return GuardedFetcher(*guarded_http_client_new(network_policy_for_url(origin()), std::move(transport)),
                          header_stall, body_stall);
  }

  bool tls;
  test_support::HttpTestServer server;
};

}  // namespace launcher_core::network::testing
