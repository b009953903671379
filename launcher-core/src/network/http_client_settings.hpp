#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// How the guarded HTTP client reaches servers, apart from the policy: the
// seam through which the owner's services hand it its transport settings.
// Production uses the defaults: the root certificates compiled into the
// program and the real addresses of each host. Tests give their own
// certificate authority and send the public host names to a loopback
// server, without touching the URL rules or the policy.
namespace launcher_core::network {

// Connections for `host`:`port` go to `to_host`:`to_port` instead; the URL,
// the Host header, the TLS server name and the certificate check still
// use `host`.
struct ConnectTo {
  std::string host;
  std::uint16_t port = 0;
  std::string to_host;
  std::uint16_t to_port = 0;
};

struct HttpClientSettings {
  // Per connection attempt.
  std::chrono::milliseconds connect_timeout{5000};
  // PEM certificates trusted for TLS servers instead of the compiled-in
  // roots; absent: the compiled-in roots. The system store is never read.
  std::optional<std::string> root_certificates_pem;
  std::vector<ConnectTo> connect_to;
  // Absent: the HTTP library's default (the usual proxy environment
  // variables); "" connects directly.
  std::optional<std::string> proxy;
};

}  // namespace launcher_core::network
