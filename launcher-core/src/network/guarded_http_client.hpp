#pragma once
#include <expected>
#include <memory>

#include "network/http_client_settings.hpp"
#include "network/network_policy.hpp"

// The one kind of HTTP client of the owner: it carries the operation's
// network policy and its transport settings. Copies share both; a copy may
// be used from any thread, and several fetches may run at once.
namespace launcher_core::network {

class GuardedHttpClient {
 public:
  [[nodiscard]] const NetworkPolicy& policy() const { return *policy_; }
  [[nodiscard]] const HttpClientSettings& settings() const { return *settings_; }

 private:
  friend std::expected<GuardedHttpClient, CoreError> guarded_http_client_new(NetworkPolicy, HttpClientSettings);
  GuardedHttpClient(std::shared_ptr<const NetworkPolicy> policy, std::shared_ptr<const HttpClientSettings> settings)
      : policy_(std::move(policy)), settings_(std::move(settings)) {}

  std::shared_ptr<const NetworkPolicy> policy_;
  std::shared_ptr<const HttpClientSettings> settings_;
};

// Takes the policy over. The only failure is `Io` "failed to construct
// guarded HTTP client: {}" (the HTTP library could not be set up).
[[nodiscard]] std::expected<GuardedHttpClient, CoreError> guarded_http_client_new(NetworkPolicy policy,
                                                                                  HttpClientSettings settings = {});

}  // namespace launcher_core::network
