// The text reader and the value reader of each document record are
// derived from one description: for every fixture and every mutation of
// the document tables they give the same record or the same failure.
#include <gtest/gtest.h>

#include "catalog/catalog_document.hpp"
#include "catalog/game_manifest.hpp"
#include "catalog/launcher_release.hpp"
#include "catalog/news_feed.hpp"
#include "document_cases.hpp"

namespace catalog_test {
namespace {

namespace c = launcher_core::catalog;
namespace j = launcher_core::json;

// The outcome of one reading: the record, or the failure's message
// without its text position (a parsed value has none).
template <class T>
std::string failure_of(const j::Result<T>& r) {
  return r ? std::string("read") : "failed: " + r.error().message;
}

// Reads `text` as a T in both settings and requires the same result.
template <class T>
void expect_same_reading(const std::string& name, const std::string& text) {
  SCOPED_TRACE(name);
  auto value = j::from_text<j::Value>(text);
  ASSERT_TRUE(value.has_value()) << value.error().display();
  const j::Result<T> from_text = j::from_text<T>(text);
  const j::Result<T> from_value = j::from_value<T>(*value);
  ASSERT_EQ(failure_of(from_text), failure_of(from_value));
  if (from_text) {
    EXPECT_TRUE(*from_text == *from_value);
  }
}

template <class T>
void expect_tables_read_alike(const std::string& fixture, const std::vector<std::vector<DocumentCase>>& tables) {
  expect_same_reading<T>("the fixture as written", fixture);
  std::size_t read = 0;
  std::size_t refused = 0;
  for (const auto& table : tables) {
    for (const DocumentCase& k : table) {
      const std::string text = document_edit::edited(fixture, k.edits);
      expect_same_reading<T>(k.name, text);
      (j::from_text<T>(text) ? read : refused) += 1;
    }
  }
  // Both sides of the comparison occur: records that read and failures.
  EXPECT_GT(read, 0u);
  EXPECT_GT(refused, 0u);
}

TEST(DocumentReaders, TextAndValueReadersAgreeOnEveryFixtureAndMutation) {
  {
    SCOPED_TRACE("manifest");
    const auto cases = manifest_cases();
    expect_tables_read_alike<c::GameManifest>(manifest_fixture(), {cases, adjacent_pairs(cases)});
  }
  {
    SCOPED_TRACE("catalog");
    const auto cases = catalog_cases();
    expect_tables_read_alike<c::Catalog>(catalog_fixture(), {cases, adjacent_pairs(cases)});
  }
  {
    SCOPED_TRACE("news");
    const auto checks = news_check_cases();
    const auto envelope = news_envelope_cases();
    expect_tables_read_alike<c::NewsFeed>(news_fixture(),
                                          {checks, adjacent_pairs(checks), envelope, adjacent_pairs(envelope)});
  }
  {
    SCOPED_TRACE("launcher");
    const auto cases = launcher_cases();
    expect_tables_read_alike<c::LauncherRelease>(launcher_fixture(), {cases, adjacent_pairs(cases)});
  }
}

TEST(DocumentReaders, TheManifestTextReaderMatchesTheValueReaderOfTheVerificationPath) {
  auto value = j::from_text<j::Value>(manifest_fixture());
  ASSERT_TRUE(value.has_value());
  auto from_text = c::parse_game_manifest_json(manifest_fixture());
  auto from_value = c::deserialize_game_manifest_value(*value);
  ASSERT_TRUE(from_text.has_value()) << from_text.error().display();
  ASSERT_TRUE(from_value.has_value()) << from_value.error().display();
  EXPECT_TRUE(*from_text == *from_value);
}

}  // namespace
}  // namespace catalog_test
