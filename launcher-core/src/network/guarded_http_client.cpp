#include "network/guarded_http_client.hpp"

#include <curl/curl.h>
#include <fmt/core.h>

#include <mutex>

namespace launcher_core::network {

std::expected<GuardedHttpClient, CoreError> guarded_http_client_new(NetworkPolicy policy, HttpClientSettings settings) {
  // The library's global state is set up once per process and kept.
  static std::once_flag once;
  static CURLcode global = CURLE_OK;
  std::call_once(once, [] { global = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (global != CURLE_OK) {
    return std::unexpected(
        CoreError::Io{fmt::format("failed to construct guarded HTTP client: {}", curl_easy_strerror(global))});
  }
  return GuardedHttpClient(std::make_shared<const NetworkPolicy>(std::move(policy)),
                           std::make_shared<const HttpClientSettings>(std::move(settings)));
}

}  // namespace launcher_core::network
