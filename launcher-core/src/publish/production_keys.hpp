#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "publish/plan_objects.hpp"
#include "publish/publish_refusal.hpp"

// The grammar that ties a plan's staging keys, the production object keys
// and the payload URLs inside the documents together. Pure functions over
// texts.
namespace launcher_core::publish {

// "staff-" and 8 to 128 hexadecimal digits of either case.
[[nodiscard]] bool is_staff_prefix(std::string_view text);

// Not empty; split at "/", no segment empty, "." or "..".
[[nodiscard]] bool is_clean_relative_path(std::string_view text);

// A clean path of one segment that ends neither in ".json" nor ".sig".
[[nodiscard]] bool is_clean_leaf_name(std::string_view text);

// The production key a staging key is uploaded under. The flavor is
// "staff" exactly when a staff prefix is given.
[[nodiscard]] PublishResult<std::string> production_key_for(const std::optional<std::string>& staff_prefix,
                                                            std::string_view flavor, std::string_view staging_key);

// The production key a payload URL names, none when the URL is not on the
// production origin, a refusal for an unclean key or a production URL
// spelled another way.
[[nodiscard]] PublishResult<std::optional<std::string>> payload_reference_production_key(std::string_view url);

// Adds the reference, or accepts an equal one; a different one under the
// same key is refused.
[[nodiscard]] PublishStatus record_payload_reference(PayloadReferences& references, const std::string& key,
                                                     std::string_view sha256, std::uint64_t size);

}  // namespace launcher_core::publish
