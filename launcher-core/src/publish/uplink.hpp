#pragma once
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/core_error.hpp"
#include "publish/production_target.hpp"
#include "publish/publish_refusal.hpp"

// The table of operations through which a publication reaches production;
// `execute_publication` is written against it alone. Each operation is
// synchronous, without time-out or retry: the caller decides what a
// failure means.
namespace launcher_core::publish {

enum class PutOutcome { created, converged };

class Uplink {
 public:
  virtual ~Uplink() = default;
  // The uplink's debug rendering.
  [[nodiscard]] virtual std::string debug() const = 0;
  [[nodiscard]] virtual PublishStatus put_object(std::string_view key, std::string_view bytes,
                                                 std::string_view content_type, std::string_view cache_control) = 0;
  // Stores the object only when the key is free; a key already holding
  // the same bytes converges.
  [[nodiscard]] virtual PublishResult<PutOutcome> put_object_if_absent(std::string_view key, std::string_view bytes,
                                                                       std::string_view content_type,
                                                                       std::string_view cache_control) = 0;
  // The invalidation's identifier.
  [[nodiscard]] virtual PublishResult<std::string> create_invalidation(const std::vector<std::string>& paths) = 0;
  // Whether the uplink reaches the real production store.
  [[nodiscard]] virtual bool is_production() const = 0;
  // Absent, or present with its length in bytes.
  [[nodiscard]] virtual PublishResult<std::optional<std::uint64_t>> head_object(std::string_view key) = 0;
  [[nodiscard]] virtual PublishResult<std::string> get_object(std::string_view key) = 0;
};

// A target bound with the uplink that carries out the writes.
struct ProductionDestination {
  ProductionTarget target;
  std::unique_ptr<Uplink> uplink;
};

// Takes both; the target must be the approved one, else both are released
// and the check's `NeedsUser` is returned (`env` shows the credential
// sources).
[[nodiscard]] std::expected<ProductionDestination, protocol::CoreError> bind_production_destination(
    ProductionTarget target, std::unique_ptr<Uplink> uplink, const EnvironmentLookup& env);

}  // namespace launcher_core::publish
