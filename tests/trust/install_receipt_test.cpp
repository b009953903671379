/*
 * Tests the JSON form of an install receipt. Writing is compact, with fields in declaration order.
 * Reading accepts its own output, any field order, surrounding white space, unknown nested fields
 * and a positional array. Reading refuses duplicate or missing fields, negative, fractional or
 * out-of-range integers for a u32, and trailing text. Refusals are matched by a substring of the
 * error's display text.
 */
#include "trust/install_receipt.hpp"

#include <gtest/gtest.h>

#include <string>

namespace lt = launcher_core::trust;

namespace {

// Aggregate order is schema 1, game, channel, release_sequence 42, a 64-character digest, key_id
// and anchor_version 3: the same order the writer emits.
const lt::InstallReceipt kReceipt{1, "alpha", "live", 42, std::string(64, 'a'), "root-01", 3};

TEST(InstallReceipt, WritesCompactInDeclarationOrder) {
  EXPECT_EQ(lt::serialize_install_receipt(kReceipt),
            "{\"schema\":1,\"game\":\"alpha\",\"channel\":\"live\",\"release_sequence\":42,\"manifest_digest\":\"" +
                std::string(64, 'a') + "\",\"key_id\":\"root-01\",\"anchor_version\":3}");
}

// The cases are, in turn: the writer's own output, reversed order with surrounding spaces and
// newline, an extra nested field, and a positional array in declaration order.
TEST(InstallReceipt, ReadsItsOwnWritingAndOtherForms) {
  const std::string digest(64, 'a');
  const struct {
    std::string text;
  } cases[] = {
      {lt::serialize_install_receipt(kReceipt)},
      {" {\"anchor_version\":3,\"key_id\":\"root-01\",\"manifest_digest\":\"" + digest +
       "\",\"release_sequence\":42,\"channel\":\"live\",\"game\":\"alpha\",\"schema\":1} \n"},
      {"{\"schema\":1,\"extra\":{\"x\":[1,2]},\"game\":\"alpha\",\"channel\":\"live\",\"release_sequence\":42,"
       "\"manifest_digest\":\"" +
       digest + "\",\"key_id\":\"root-01\",\"anchor_version\":3}"},
      {"[1,\"alpha\",\"live\",42,\"" + digest + "\",\"root-01\",3]"},
  };
  // On an unexpected refusal, the error's display text is printed.
  for (const auto& c : cases) {
    const auto read = lt::deserialize_install_receipt(c.text);
    ASSERT_TRUE(read) << c.text << ": " << read.error().display();
    EXPECT_EQ(*read, kReceipt) << c.text;
  }
}

TEST(InstallReceipt, RefusesDuplicatesMissingKeysAndBadIntegers) {
  // Completes every field after schema, so each bad case changes only the schema value or what
  // follows the object.
  const std::string tail =
      ",\"game\":\"g\",\"channel\":\"c\",\"release_sequence\":1,\"manifest_digest\":\"d\","
      "\"key_id\":\"k\",\"anchor_version\":1}";
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"{\"schema\":1,\"schema\":1" + tail, "duplicate field `schema`"},
      {"{\"game\":\"g\",\"channel\":\"c\",\"release_sequence\":1,\"manifest_digest\":\"d\",\"key_id\":\"k\","
       "\"anchor_version\":1}",
       "missing field `schema`"},
      {"{\"schema\":-1" + tail, "invalid value: integer `-1`, expected u32"},
      {"{\"schema\":1.5" + tail, "invalid type: floating point `1.5`, expected u32"},
      {"{\"schema\":1e0" + tail, "invalid type: floating point `1.0`, expected u32"},
      {"{\"schema\":4294967296" + tail, "invalid value: integer `4294967296`, expected u32"},
      {"{\"schema\":1" + tail + "x", "trailing characters"},
  };
  // A substring match lets the display text carry more than the quoted phrase.
  for (const auto& c : cases) {
    const auto read = lt::deserialize_install_receipt(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_NE(read.error().display().find(c.message), std::string::npos) << c.text << ": " << read.error().display();
  }
}

// Schema 2 is read and kept as 2, not refused by the reader.
TEST(InstallReceipt, ReadsAnUnknownSchemaForReverificationToRefuse) {
  auto receipt = kReceipt;
  receipt.schema = 2;
  const auto read = lt::deserialize_install_receipt(lt::serialize_install_receipt(receipt));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->schema, 2u);
}

}  // namespace
