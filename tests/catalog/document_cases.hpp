#pragma once
// The valid fixture of every release document kind and the tables of its
// mutations. Each table lists one case per check, in the order a document
// meets the checks, with the code, field path and message the first
// failing check must give. The verifier tests run each case through the
// whole verification (signed by openssl where the kind is signed); the
// reader test reads every case's document in both settings.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "catalog/verify_expectation.hpp"
#include "document_edit.hpp"
#include "document_outcome.hpp"

namespace catalog_test {

// The clock of every fixture: documents expire at kNotAfter.
inline constexpr std::uint64_t kNow = 1'800'000'000;
inline constexpr std::uint64_t kNotAfter = 2'000'000'000;

struct DocumentCase {
  std::string name;
  std::vector<document_edit::Edit> edits;
  Outcome expected;
  // What the caller expects, changed for this case (floor, clock, ids).
  std::function<void(launcher_core::catalog::VerifyExpectation&)> expect = {};
};

// A game manifest of "tamsel" on "live" with a linux and a windows
// bundle, news delegated to a key; public, signed as kFixtureKeyId.
std::string manifest_fixture();
// Floor 40 (the manifest's sequence is 42), tamsel/live, kNow.
launcher_core::catalog::VerifyExpectation manifest_expectation();
std::vector<DocumentCase> manifest_cases();

// A catalog binding tamsel/live, tamsel/beta and quon/live.
std::string catalog_fixture();
// Floor 5 (the catalog's sequence is 7), kNow.
launcher_core::catalog::VerifyExpectation catalog_expectation();
std::vector<DocumentCase> catalog_cases();

// A schema-2 public news feed of "tamsel" with an announcement (image and
// link), an important item and a tombstone.
std::string news_fixture();
// Through `parse_and_check_news_feed` under the public rules.
std::vector<DocumentCase> news_check_cases();
// Through `verify_signed_news_feed` for "tamsel" under the public rules.
std::vector<DocumentCase> news_envelope_cases();

// A schema-2 launcher release on "stable" with a windows and a linux
// payload.
std::string launcher_fixture();
// Floor 8 (the release's sequence is 9), channel "stable", kNow.
launcher_core::catalog::VerifyExpectation launcher_expectation();
std::vector<DocumentCase> launcher_cases();

// Cases combined two by two: each case with the next one whose edits touch
// other places. The earlier check must still decide.
std::vector<DocumentCase> adjacent_pairs(const std::vector<DocumentCase>& cases);

}  // namespace catalog_test
