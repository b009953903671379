#pragma once
#include "network/http_client_settings.hpp"
#include "platform/services.hpp"

// What a command handler may use of the operating system: the platform
// services every module below takes (platform/services.hpp), which the
// handlers hand on to the supervisor, the stores and the workers they
// build, and the HTTP transport's settings. The real owner trusts the
// compiled-in roots and connects where a URL says; a test hands its own CA
// and routes the public host names to its loopback server. Only the
// composition roots build one over the real system.
namespace launcher_core::api {

struct Services : platform::Services {
  const network::HttpClientSettings& http;
};

}  // namespace launcher_core::api
