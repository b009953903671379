// Every persisted record against its golden bytes: the writer gives exactly
// the file, the reader gives back the same record, and writing that record
// again gives the same bytes.
#include <gtest/gtest.h>

#include <string>

#include "records/golden_cases.hpp"
#include "support/record_fixtures.hpp"

namespace {

using namespace records_test;
namespace j = launcher_core::json;

TEST(GoldenBytes, WriterGivesTheGoldenFile) {
  for (const auto& c : golden_cases()) {
    SCOPED_TRACE(c.golden);
    const std::string expected = golden(c.golden);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(c.written, expected);
  }
}

TEST(GoldenBytes, ReadThenWriteGivesTheSameRecordAndBytes) {
  for (const auto& c : golden_cases()) {
    SCOPED_TRACE(c.golden);
    const std::string bytes = golden(c.golden);
    auto again = c.reread(bytes);
    ASSERT_TRUE(again.has_value()) << again.error().display();
    EXPECT_TRUE(again->first) << "the record read differs from the one written";
    EXPECT_EQ(again->second, bytes);
    // And once more from the writer's own output, not the file.
    auto twice = c.reread(again->second);
    ASSERT_TRUE(twice.has_value());
    EXPECT_EQ(twice->second, again->second);
  }
}

// Records this system only reads.
TEST(GoldenBytes, ReadOnlyRecordsReadTheirGoldenFile) {
  using namespace launcher_core;
  auto receipt = launcher_generations::generation_receipt_read_json(golden("generation_receipt.full.json"));
  ASSERT_TRUE(receipt.has_value()) << receipt.error().display();
  EXPECT_EQ(*receipt, full_generation_receipt());

  auto envelope = runtime::envelope_read_json(golden("envelope.full.json"));
  ASSERT_TRUE(envelope.has_value()) << envelope.error().display();
  EXPECT_EQ(*envelope, full_envelope());
}

}  // namespace
