// What the request fingerprint does and does not tell apart, against SipHash
// as OpenSSL computes it.
#include <gtest/gtest.h>

#include <string>

#include "json/json.hpp"
#include "owner_server/request_fingerprint.hpp"
#include "support/openssl_siphash.hpp"

namespace {

namespace server = launcher_core::owner_server;
using tamctl_test::openssl_siphash;

// Parses the text as JSON and records a test failure when it does not parse, then fingerprints the
// parsed value.
server::Fingerprint fingerprint_of(std::string_view params) {
  auto value = launcher_core::json::from_text<launcher_core::json::Value>(params);
  EXPECT_TRUE(value) << params;
  return server::request_fingerprint(*value);
}

// The expected texts show the rules. Whitespace goes, member order stays, and only a top-level
// operation_id is dropped, with its place taken by the last member. For example,
// {"operation_id":"x","a":1,"b":2,"c":3} hashes as {"c":3,"a":1,"b":2}.
TEST(RequestFingerprint, IsSipHash13OfTheCompactTextAndAClosingByte) {
  const struct {
    std::string params;
    std::string hashed;  // the text the fingerprint is taken over, before the 0xFF
  } cases[] = {
      {"null", "null"},
      {R"({ "b" : 1 , "a" : [ 1, 2 ] })", R"({"b":1,"a":[1,2]})"},
      {R"({"operation_id":"x","a":1,"b":2,"c":3})", R"({"c":3,"a":1,"b":2})"},
      {R"({"a":1,"operation_id":"x","b":2})", R"({"a":1,"b":2})"},
      {R"({"a":1,"b":2,"operation_id":"x"})", R"({"a":1,"b":2})"},
      {R"({"operation_id":7})", R"({})"},
      {R"({"inner":{"operation_id":"x"}})", R"({"inner":{"operation_id":"x"}})"},
      {R"([{"operation_id":"x"}])", R"([{"operation_id":"x"}])"},
  };
  for (const auto& c : cases) {
    // The reference is OpenSSL's SipHash with 1 and 3 rounds over the expected text followed by
    // the single byte 0xFF.
    EXPECT_EQ(fingerprint_of(c.params), openssl_siphash(1, 3, 0, 0, c.hashed + "\xff")) << c.params;
  }
}

TEST(RequestFingerprint, IgnoresTheOperationIdButNotTheOrderOfMembers) {
  // Two requests differing only in operation_id, or in whether they have one, share a fingerprint,
  // so a replayed request matches its first run.
  EXPECT_EQ(fingerprint_of(R"({"game":"g","operation_id":"a"})"), fingerprint_of(R"({"game":"g","operation_id":"b"})"));
  EXPECT_EQ(fingerprint_of(R"({"game":"g","operation_id":"a"})"), fingerprint_of(R"({"game":"g"})"));
  // Reordered members give different text and so a different fingerprint, even though the objects
  // hold the same members.
  EXPECT_NE(fingerprint_of(R"({"game":"g","channel":"c"})"), fingerprint_of(R"({"channel":"c","game":"g"})"));
  EXPECT_NE(fingerprint_of(R"({"game":"g"})"), fingerprint_of(R"({"game":"h"})"));
  // An object holding only an operation_id hashes as {}, which still differs from null.
  EXPECT_NE(fingerprint_of("null"), fingerprint_of("{}"));
}

}  // namespace
