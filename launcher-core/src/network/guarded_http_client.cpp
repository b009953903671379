/*
 * Builds the HTTP client: it first checks that the curl library can be set up, then moves the
 * policy and settings into shared immutable objects that every copy of the client refers to.
 */
#include "network/guarded_http_client.hpp"

#include <fmt/core.h>

#include "network/curl_library.hpp"

namespace launcher_core::network {

std::expected<GuardedHttpClient, CoreError> guarded_http_client_new(NetworkPolicy policy, HttpClientSettings settings) {
  if (auto library = curl_library(); !library) {
    return std::unexpected(CoreError::Io{fmt::format("failed to construct guarded HTTP client: {}", library.error())});
  }
  return GuardedHttpClient(std::make_shared<const NetworkPolicy>(std::move(policy)),
                           std::make_shared<const HttpClientSettings>(std::move(settings)));
}

}  // namespace launcher_core::network
