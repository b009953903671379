#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child_process.hpp"
#include "platform/services.hpp"
#include "publish/uplink.hpp"

// The one uplink: every operation is one run of the cloud provider's
// command-line client with a fixed argument list (never a shell), object
// bytes passing through a temporary file. The client's output is read
// back only where a result lives in it; its standard error is never shown,
// only its length.
namespace launcher_core::publish {

// The fixed endpoints: the object store of the release bucket's region and
// the content-delivery service's global endpoint (its region is fixed too).
inline constexpr std::string_view kObjectStoreEndpoint = "https://s3.eu-west-2.amazonaws.com";
inline constexpr std::string_view kDeliveryEndpoint = "https://cloudfront.amazonaws.com";
inline constexpr std::string_view kDeliveryRegion = "us-east-1";

// A child command: the program and its arguments after the name.
struct AwsCommand {
  std::string program;
  std::vector<std::string> args;
};

class AwsCliUplink final : public Uplink {
 public:
  // The temporary files go through `services` (their files, the random
  // draw that names them).
  AwsCliUplink(platform::Services services, ProductionTarget target, std::optional<std::string> profile,
               std::string aws_bin, std::vector<platform::EnvironmentVariable> environment);

  [[nodiscard]] const ProductionTarget& target() const { return target_; }
  [[nodiscard]] const std::optional<std::string>& profile() const { return profile_; }
  [[nodiscard]] const std::string& aws_bin() const { return aws_bin_; }

  // `AwsCliUplink { target: ProductionTarget { ... }, profile: Some("p"), aws_bin: "aws" }`.
  [[nodiscard]] std::string debug() const override;
  [[nodiscard]] PublishStatus put_object(std::string_view key, std::string_view bytes, std::string_view content_type,
                                         std::string_view cache_control) override;
  [[nodiscard]] PublishResult<PutOutcome> put_object_if_absent(std::string_view key, std::string_view bytes,
                                                               std::string_view content_type,
                                                               std::string_view cache_control) override;
  [[nodiscard]] PublishResult<std::string> create_invalidation(const std::vector<std::string>& paths) override;
  [[nodiscard]] bool is_production() const override { return true; }
  [[nodiscard]] PublishResult<std::optional<std::uint64_t>> head_object(std::string_view key) override;
  [[nodiscard]] PublishResult<std::string> get_object(std::string_view key) override;

  // The common argument list: service and operation, the pinned region and
  // endpoint, the profile when one is set, JSON output.
  [[nodiscard]] AwsCommand aws_cli_command(std::string_view service, std::string_view operation,
                                           std::string_view region, std::string_view endpoint) const;

 private:
  // The environment the child gets: this uplink's with the endpoint
  // override variables removed.
  [[nodiscard]] std::vector<platform::EnvironmentVariable> child_environment() const;
  [[nodiscard]] AwsCommand s3api_command(std::string_view operation, std::string_view key) const;
  [[nodiscard]] PublishResult<PutOutcome> put(std::string_view key, std::string_view bytes,
                                              std::string_view content_type, std::string_view cache_control,
                                              bool if_absent);

  platform::Services services_;
  ProductionTarget target_;
  std::optional<std::string> profile_;
  std::string aws_bin_;
  std::vector<platform::EnvironmentVariable> environment_;
};

// `aws_cli_uplink_with_bin` with the program "aws" and the services'
// environment.
[[nodiscard]] std::expected<AwsCliUplink, protocol::CoreError> aws_cli_uplink_new(platform::Services services,
                                                                                  const ProductionTarget& target,
                                                                                  std::optional<std::string> profile);

// The target must pass `approved_target_check` (the services' environment
// shows the credential sources). `aws_bin` is looked up on
// the PATH of `environment`, which the child inherits (minus the endpoint
// overrides).
[[nodiscard]] std::expected<AwsCliUplink, protocol::CoreError> aws_cli_uplink_with_bin(
    platform::Services services, const ProductionTarget& target, std::optional<std::string> profile,
    std::string aws_bin, std::vector<platform::EnvironmentVariable> environment);

}  // namespace launcher_core::publish
