// The build descriptor, the catalog endpoint and the flavor error.
#include "build_info/build_descriptor.hpp"

#include <gtest/gtest.h>

namespace launcher_core::build_info {
namespace {

// With no settings, build_descriptor reports the public flavor, fixed identifiers and an https
// catalog endpoint. catalog_endpoint() returns that same endpoint.
TEST(BuildDescriptor, ThisBuildIsPublicWithItsFixedIdentity) {
  auto descriptor = build_descriptor();
  ASSERT_TRUE(descriptor.has_value());
  EXPECT_EQ(descriptor->flavor, "public");
  EXPECT_EQ(descriptor->bundle_identifier, "com.tamselgames.launcher");
  EXPECT_EQ(descriptor->app_dir_name, "tamsel-games-launcher");
  EXPECT_TRUE(descriptor->catalog_endpoint.ends_with("/live/catalog.json"));
  EXPECT_TRUE(descriptor->catalog_endpoint.starts_with("https://"));
  EXPECT_EQ(catalog_endpoint(), descriptor->catalog_endpoint);
}

// The staff flavor needs a non-empty endpoint: both absent and empty give staff_endpoint_absent.
// Flavors match case-sensitively, so Public, like the empty string, is an unknown flavor.
TEST(BuildDescriptor, EndpointAndDescriptorFollowTheBuildSettings) {
  const struct {
    BuildSettings settings;
    std::optional<std::string_view> endpoint;
    std::optional<FlavorError> error;
  } cases[] = {
      {{"staff", "https://staff.example/live/catalog.json"}, "https://staff.example/live/catalog.json", {}},
      {{"staff", std::nullopt}, std::nullopt, FlavorError::staff_endpoint_absent()},
      {{"staff", ""}, std::nullopt, FlavorError::staff_endpoint_absent()},
      {{"Public", std::nullopt}, std::nullopt, FlavorError::unknown_flavor("Public")},
      {{"", std::nullopt}, std::nullopt, FlavorError::unknown_flavor("")},
  };
  // Both functions get the same settings and must agree: the same endpoint on success, the same
  // error on failure.
  for (const auto& c : cases) {
    auto endpoint = catalog_endpoint(c.settings);
    auto descriptor = build_descriptor(c.settings);
    if (c.endpoint) {
      ASSERT_TRUE(endpoint.has_value());
      EXPECT_EQ(*endpoint, *c.endpoint);
      ASSERT_TRUE(descriptor.has_value());
      EXPECT_EQ(descriptor->flavor, c.settings.flavor);
      EXPECT_EQ(descriptor->catalog_endpoint, *c.endpoint);
    } else {
      ASSERT_FALSE(endpoint.has_value());
      EXPECT_EQ(endpoint.error(), *c.error);
      ASSERT_FALSE(descriptor.has_value());
      EXPECT_EQ(descriptor.error(), *c.error);
    }
  }
}

// message() leaves the found value's bytes as they are, while debug_form() escapes the quote,
// backslash, newline and control byte, as the last case shows.
TEST(FlavorError, MessagesAndDebugForms) {
  const struct {
    FlavorError error;
    std::string message;
    std::string debug;
  } cases[] = {
      {FlavorError::unknown_flavor("beta"), "unknown build flavor 'beta': expected 'public' or 'staff'",
       "UnknownFlavor { found: \"beta\" }"},
      {FlavorError::flavor_mismatch("public", "staff"), "document flavor 'staff' does not match this public build",
       "FlavorMismatch { expected: \"public\", found: \"staff\" }"},
      {FlavorError::staff_endpoint_absent(),
       "staff build has no catalog endpoint: rebuild with TAMSEL_STAFF_CATALOG_URL in the protected operator "
       "environment",
       "StaffEndpointAbsent"},
      {FlavorError::unknown_flavor("a\"b\\c\n\x01"),
       "unknown build flavor 'a\"b\\c\n\x01': expected 'public' or 'staff'",
       "UnknownFlavor { found: \"a\\\"b\\\\c\\n\\u{1}\" }"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.debug_form(), c.debug);
  }
  // Pins the exact byte length of the staff message, so any change to its wording shows up here
  // too.
  EXPECT_EQ(FlavorError::staff_endpoint_absent().message().size(), 112u);
}

}  // namespace
}  // namespace launcher_core::build_info
