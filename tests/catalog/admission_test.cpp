// The front door of every release document: the size bound, the raw
// canary, the JSON parse with its categories, the staff-material scan and
// the member names, in that order, and the shape error of typed reading.
#include "catalog/admission.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "catalog/staff_material.hpp"
#include "catalog_outcome.hpp"
#include "json/record_codec.hpp"

namespace admission_probe {

// A record of the manifest kind, to show typed reading after admission.
struct ManifestHead {
  std::string game;
  std::uint64_t release_sequence = 0;
};

// clang-format off
constexpr auto json_record(launcher_core::json::Tag<ManifestHead>) {
  namespace j = launcher_core::json;
  return j::record<ManifestHead>("ManifestHead",
                                 j::field("game", &ManifestHead::game),
                                 j::field("release_sequence", &ManifestHead::release_sequence))
      .refuse_unknown();
}
// clang-format on

}  // namespace admission_probe

LAUNCHER_JSON_COMPILE(admission_probe::ManifestHead);

namespace {

namespace c = launcher_core::catalog;
using c::CatalogError;
using c::DocumentKind;
using E = CatalogError;

// A document of exactly `size` bytes: `head` padded with spaces.
std::string padded(std::string head, std::size_t size) {
  head.resize(size, ' ');
  return head;
}

struct AdmissionCase {
  const char* what;
  DocumentKind kind;
  std::string bytes;
  std::optional<CatalogError> error;  // none: admitted
  const char* message;                // nullptr: the error alone is compared
};

void expect_admission(const AdmissionCase& k) {
  auto admitted = c::admit_document(k.kind, k.bytes);
  if (!k.error) {
    EXPECT_TRUE(admitted) << k.what << ": " << catalog_test::shown(admitted);
    return;
  }
  ASSERT_FALSE(admitted) << k.what;
  EXPECT_EQ(admitted.error(), *k.error) << k.what;
  if (k.message != nullptr) {
    EXPECT_EQ(admitted.error().message(), k.message) << k.what;
  }
}

// Each step in turn, fed a document that also breaks every later step, so
// the case shows both the refusal and that nothing later ran first.
TEST(Admission, RefusesAtTheFirstFailingStepInOrder) {
  const std::string canary(c::staff_canary());
  const AdmissionCase cases[] = {
      {"1. size bound before anything reads the bytes", DocumentKind::manifest,
       padded("{\"schema\":\"" + canary + "\",", 262'145), E::OversizePayload{"manifest", 262'145, 262'144},
       "manifest of 262145 bytes exceeds the 262144 byte limit"},
      {"the bound is the document bound for every kind", DocumentKind::catalog, padded("[", 262'145),
       E::OversizePayload{"catalog", 262'145, 262'144}, "catalog of 262145 bytes exceeds the 262144 byte limit"},
      {"2. the raw canary before the parse", DocumentKind::manifest, "{\"schema\" \"" + canary + "\"",
       E::StaffMaterialForbidden{}, "staff material is forbidden in the public graph"},
      {"3. the parse before the scan", DocumentKind::manifest, "{\"x\":\"staff-0123abcd\" \"y\"}",
       E::Malformed{"manifest is not valid JSON (syntax at line 1 column 23)"},
       "malformed document: manifest is not valid JSON (syntax at line 1 column 23)"},
      {"4. the scan before the member names", DocumentKind::manifest, R"({"x":"staff-0123abcd"})",
       E::StaffMaterialForbidden{}, "staff material is forbidden in the public graph"},
      {"5. the member names", DocumentKind::manifest, R"({"schema":1,"Game":"tamsel"})", E::UnknownField{"", "Game"},
       "document contains a field outside its schema"},
      {"admitted", DocumentKind::manifest, R"({"schema":1,"game":"tamsel"})", std::nullopt, nullptr},
      {"exactly the bound", DocumentKind::manifest, padded(R"({"schema":1})", 262'144), std::nullopt, nullptr},
  };
  for (const auto& k : cases) expect_admission(k);
}

// The parse alone reports "truncated" for text that ends inside a value and
// "syntax" for every other fault, at the reader's line and column.
TEST(Admission, NamesTheJsonFaultByCategoryAndPlace) {
  const struct {
    std::string bytes;
    const char* detail;
  } cases[] = {
      {"", "truncated at line 1 column 0"},
      {"{", "truncated at line 1 column 1"},
      {"{\"games\":", "truncated at line 1 column 9"},
      {"[1,2", "truncated at line 1 column 4"},
      {"\"ab", "truncated at line 1 column 3"},
      {"\"a\\u12", "truncated at line 1 column 6"},
      {"nul", "truncated at line 1 column 3"},
      {"{}\nx", "syntax at line 2 column 1"},
      {"{} {}", "syntax at line 1 column 4"},
      {"[1,]", "syntax at line 1 column 4"},
      {"{\"games\" 1}", "syntax at line 1 column 10"},
      {"1e400", "syntax at line 1 column 5"},
      {"[\"\xFF\"]", "syntax at line 1 column 3"},
      // cut short inside a string: in the middle of a character, or after a
      // bad byte that a closing quote would have made a syntax fault
      {"[\"\xC3", "truncated at line 1 column 3"},
      {"{\"t\":\"\xE2\x82", "truncated at line 1 column 8"},
      {"[\"ab\xFF", "truncated at line 1 column 5"},
      {"[\"\xFF\\\"", "truncated at line 1 column 5"},
      {"[\"\xFF\n\"]", "syntax at line 1 column 3"},
      {"[\"\\ud800\"]", "syntax at line 1 column 8"},
      {std::string(128, '[') + std::string(128, ']'), "syntax at line 1 column 128"},
  };
  for (const auto& k : cases) {
    const std::string detail = std::string("catalog is not valid JSON (") + k.detail + ")";
    expect_admission({k.detail, DocumentKind::catalog, k.bytes, E::Malformed{detail}, nullptr});
    auto parsed = c::parse_json_document(k.bytes);
    ASSERT_FALSE(parsed) << k.detail;
    EXPECT_EQ(parsed.error(), k.detail);
  }
  // 127 levels nest.
  expect_admission(
      {"127 levels", DocumentKind::catalog, std::string(127, '[') + std::string(127, ']'), std::nullopt, nullptr});
}

TEST(Admission, NamesTheObjectThatHoldsAnUndeclaredMember) {
  const struct {
    DocumentKind kind;
    const char* bytes;
    std::optional<CatalogError> error;
  } cases[] = {
      {DocumentKind::catalog, R"({"games":[{"game":"tamsel","x":1}]})", E::UnknownField{"games[0]", "x"}},
      {DocumentKind::manifest, R"({"platforms":[{"artifacts":[{"name":"a"},{"url":"u","sha":1}]}]})",
       E::UnknownField{"platforms[0].artifacts[1]", "sha"}},
      {DocumentKind::manifest, R"({"news":{"signing_key":{"kid":1}}})", E::UnknownField{"news.signing_key", "kid"}},
      {DocumentKind::manifest, R"([{"x":1}])", E::UnknownField{"[0]", "x"}},
      // the first undeclared name in document order, at any depth
      {DocumentKind::news, R"({"items":[{"id":"a","extra":{"deeper":1}}],"late":1})",
       E::UnknownField{"items[0]", "extra"}},
      // a name is compared exactly: no case folding
      {DocumentKind::launcher, R"({"Version":"1"})", E::UnknownField{"", "Version"}},
      // a name of another record of the same kind passes here
      {DocumentKind::catalog, R"({"game":"tamsel","games":[{"catalog_sequence":1}]})", std::nullopt},
      {DocumentKind::sidecar, R"({"algorithm":"a","key_id":"k","context":"c","signature":"s"})", std::nullopt},
      {DocumentKind::sidecar, R"({"algorithm":"a","schema":1})", E::UnknownField{"", "schema"}},
  };
  for (const auto& k : cases) {
    auto value = c::parse_json_document(k.bytes);
    ASSERT_TRUE(value) << k.bytes;
    auto checked = c::reject_unknown_fields(k.kind, *value);
    if (!k.error) {
      EXPECT_TRUE(checked) << k.bytes << ": " << catalog_test::shown(checked);
    } else {
      ASSERT_FALSE(checked) << k.bytes;
      EXPECT_EQ(checked.error(), *k.error) << k.bytes;
    }
  }
}

// Every kind's set, with its size, and the empty name in none of them.
TEST(Admission, EachKindHasItsOwnMemberNameSet) {
  const struct {
    DocumentKind kind;
    std::size_t names;
    const char* one_of_them;
  } cases[] = {
      {DocumentKind::catalog, 10, "manifest_revision"},
      {DocumentKind::manifest, 34, "from_hash"},
      {DocumentKind::news, 17, "retracted"},
      {DocumentKind::launcher, 17, "build_identity"},
      {DocumentKind::sidecar, 4, "signature"},
  };
  for (const auto& k : cases) {
    const auto names = c::member_names(k.kind);
    EXPECT_EQ(names.size(), k.names) << c::kind_name(k.kind);
    const std::string document = std::string("{\"") + k.one_of_them + "\":{\"\":1}}";
    auto value = c::parse_json_document(document);
    ASSERT_TRUE(value);
    EXPECT_EQ(c::reject_unknown_fields(k.kind, *value).error(), CatalogError(E::UnknownField{k.one_of_them, ""}))
        << c::kind_name(k.kind);
  }
}

TEST(Admission, KeepsTheLastValueOfARepeatedMember) {
  const std::string canary(c::staff_canary());
  // The later value is the one scanned...
  expect_admission({"later value scanned", DocumentKind::manifest, R"({"game":"a","game":"staff-0123abcd"})",
                    E::StaffMaterialForbidden{}, "staff material is forbidden in the public graph"});
  // ...the earlier one is gone after the parse...
  auto value = c::admit_document(DocumentKind::manifest, R"({"game":"staff-0123abcd","game":"a"})");
  ASSERT_TRUE(value) << catalog_test::shown(value);
  EXPECT_EQ(*value->find("game")->if_string(), "a");
  // ...but the raw search still sees both.
  expect_admission({"raw canary in the dropped value", DocumentKind::manifest,
                    "{\"game\":\"" + canary + "\",\"game\":\"a\"}", E::StaffMaterialForbidden{},
                    "staff material is forbidden in the public graph"});
}

TEST(Admission, ParseDocumentJsonLeavesTheBoundAndRawCanaryToTheVerifier) {
  const std::string canary(c::staff_canary());
  // A signed verifier tests these two itself, before the signature.
  EXPECT_EQ(c::check_size_bound(DocumentKind::launcher, std::string(262'145, ' ')).error(),
            CatalogError(E::OversizePayload{"launcher", 262'145, 262'144}));
  EXPECT_TRUE(c::check_size_bound(DocumentKind::sidecar, std::string(4'096, ' ')));
  EXPECT_EQ(c::check_size_bound(DocumentKind::sidecar, std::string(4'097, ' ')).error(),
            CatalogError(E::OversizePayload{"sidecar", 4'097, 4'096}));
  EXPECT_EQ(c::check_raw_canary("x" + canary).error(), CatalogError(E::StaffMaterialForbidden{}));
  // Escaped in JSON, the canary is past the raw search but not the scan.
  std::string escaped = canary;
  escaped.replace(0, 1, fmt::format("\\u{:04x}", static_cast<int>(canary[0])));
  const std::string document = "{\"game\":\"" + escaped + "\"}";
  EXPECT_TRUE(c::check_raw_canary(document));
  EXPECT_EQ(c::parse_document_json(DocumentKind::manifest, document).error(),
            CatalogError(E::StaffMaterialForbidden{}));
  EXPECT_EQ(c::admit_document(DocumentKind::manifest, document).error(), CatalogError(E::StaffMaterialForbidden{}));
  // And a document over the bound is still parsed here.
  EXPECT_TRUE(c::parse_document_json(DocumentKind::manifest, padded("{}", 300'000)));
}

TEST(Admission, TypedReadingFailsAsTheKindsShapeError) {
  using admission_probe::ManifestHead;
  const struct {
    const char* bytes;
    bool reads;
  } cases[] = {
      {R"({"game":"tamsel","release_sequence":3})", true},
      {R"(["tamsel",3])", true},
      // `channel` belongs to the manifest kind, so only typed reading refuses it
      {R"({"game":"tamsel","release_sequence":3,"channel":"live"})", false},
      {R"({"game":"tamsel"})", false},
      {R"({"game":"tamsel","release_sequence":-1})", false},
      {R"(["tamsel"])", false},
      {R"("tamsel")", false},
  };
  for (const auto& k : cases) {
    auto value = c::admit_document(DocumentKind::manifest, k.bytes);
    ASSERT_TRUE(value) << k.bytes << ": " << catalog_test::shown(value);
    auto head = c::read_document<ManifestHead>(DocumentKind::manifest, *value);
    if (k.reads) {
      EXPECT_TRUE(head) << k.bytes;
    } else {
      ASSERT_FALSE(head) << k.bytes;
      EXPECT_EQ(head.error(), CatalogError(E::Malformed{"manifest shape invalid (type at line 0 column 0)"}));
      EXPECT_EQ(head.error().message(), "malformed document: manifest shape invalid (type at line 0 column 0)");
    }
  }
}

}  // namespace
