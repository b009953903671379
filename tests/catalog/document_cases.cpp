/*
 * Builds the shared pieces of the document tables. It reads fixture text from the test data
 * directory, writes a JSON array of one element repeated, and pairs each case with the next one
 * when their edits touch disjoint places, so a test can show that the earlier failing check
 * decides.
 */
#include "document_cases.hpp"

#include "case_helpers.hpp"
#include "support/temp_dir.hpp"

namespace catalog_test {

namespace cases {

std::string fixture_text(std::string_view name) {
  const std::string text = tamctl_test::read_text(std::string(TAMCTL_TEST_DATA) + "/documents/" + std::string(name));
  // An empty read counts as a missing fixture: the test is marked failed but goes on with the
  // empty text.
  if (text.empty()) ADD_FAILURE() << "no fixture " << name;
  return text;
}

// Writes the element `count` times inside brackets: ("1", 3) gives "[1,1,1]", and a count of 0
// gives "[]".
std::string repeated(std::string_view element, std::size_t count) {
  std::string out = "[";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += ',';
    out += element;
  }
  return out + "]";
}

}  // namespace cases

std::vector<DocumentCase> adjacent_pairs(const std::vector<DocumentCase>& cases) {
  std::vector<DocumentCase> pairs;
  for (std::size_t i = 0; i + 1 < cases.size(); ++i) {
    const DocumentCase& first = cases[i];
    const DocumentCase& next = cases[i + 1];
    bool apart = true;
    for (const auto& a : first.edits) {
      // `apart` stays true only if every edit of the first case is disjoint from every edit of the
      // next; if either case has no edits, it stays true.
      for (const auto& b : next.edits) apart = apart && document_edit::disjoint(a.path, b.path);
    }
    // A case that passes decides nothing about the next one.
    if (!apart || first.expected == passed()) continue;
    // The pair keeps the first case's expected outcome, because the first case's check is met
    // before the next one's.
    DocumentCase pair{first.name + " + " + next.name, first.edits, first.expected, {}};
    pair.edits.insert(pair.edits.end(), next.edits.begin(), next.edits.end());
    // The next case's change to the expectation runs first and the first case's runs last, so
    // where both set the same field the first case's value holds.
    pair.expect = [a = first.expect, b = next.expect](launcher_core::catalog::VerifyExpectation& e) {
      if (b) b(e);
      if (a) a(e);
    };
    pairs.push_back(std::move(pair));
  }
  return pairs;
}

}  // namespace catalog_test
