#pragma once
// Runs a document table: each case's document is the fixture with the
// case's edits, checked with the expectation the case gives; what the
// check gave must be the case's code, field path and message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document_cases.hpp"

namespace catalog_test {

// `check(document, expectation)` returns an Outcome.
template <class Check>
void expect_cases(const std::string& fixture, const std::vector<DocumentCase>& cases,
                  const launcher_core::catalog::VerifyExpectation& base, Check check) {
  for (const DocumentCase& k : cases) {
    SCOPED_TRACE(k.name);
    launcher_core::catalog::VerifyExpectation expected = base;
    if (k.expect) k.expect(expected);
    EXPECT_EQ(check(document_edit::edited(fixture, k.edits), expected), k.expected);
  }
}

}  // namespace catalog_test
