// The dev diagnostics records: the two `reason` shapes, the requests as the
// owner reads them from a value and the answers as the client reads them
// from JSON text.
#include "protocol/dev_contract.hpp"

#include <gtest/gtest.h>

#include "support/record_table.hpp"

namespace {

using namespace launcher_core::protocol;
using namespace reading;

// Each row pairs a label, a record and its exact written text. DevVerifyManifestRequest writes all
// nine keys, with null for unset optionals. DevValidateCatalogResponse writes reason as null,
// while DevVerifyManifestResponse leaves the reason key out when it has none. DevWatchRequest{}
// writes raw as false.
TEST(DevContract, WritersLeaveOutExactlyWhatTheTablesSay) {
  const WriteCase cases[] = {
      written(
          "verify manifest request without the optional fields: nine keys",
          DevVerifyManifestRequest{"/m", "/s", "tamsel", "live", {}, {}, {}, {}, {}},
          R"({"bytes_path":"/m","sig_path":"/s","expected_game":"tamsel","expected_channel":"live","key_id":null,"public_key_hex":null,"expected_flavor":null,"expected_os":null,"expected_arch":null})"),
      written(
          "verify manifest request with every field",
          DevVerifyManifestRequest{"/m", "/s", "quon", "beta", "k", "ab", "staff", "linux", "x86_64"},
          R"({"bytes_path":"/m","sig_path":"/s","expected_game":"quon","expected_channel":"beta","key_id":"k","public_key_hex":"ab","expected_flavor":"staff","expected_os":"linux","expected_arch":"x86_64"})"),
      written("valid catalog: reason null", DevValidateCatalogResponse{true, {}}, R"({"valid":true,"reason":null})"),
      written("invalid catalog", DevValidateCatalogResponse{false, "bad-signature"},
              R"({"valid":false,"reason":"bad-signature"})"),
      written("valid manifest: no reason key", DevVerifyManifestResponse{true, {}}, R"({"valid":true})"),
      written("invalid manifest", DevVerifyManifestResponse{false, "untrusted-key"},
              R"({"valid":false,"reason":"untrusted-key"})"),
      written("validate catalog request", DevValidateCatalogRequest{"/c.json"}, R"({"catalog_path":"/c.json"})"),
      written("resolve runtime request", DevResolveRuntimeRequest{R"({"schema":1})"},
              R"({"descriptor":"{\"schema\":1}"})"),
      written("resolve runtime response", DevResolveRuntimeResponse{"/rt/bin/java"}, R"({"path":"/rt/bin/java"})"),
      written("watch request, false", DevWatchRequest{}, R"({"raw":false})"),
      written("watch request, true", DevWatchRequest{true}, R"({"raw":true})"),
  };
  run(cases);
}

// catalog_response, VR and RR read the three answer records from JSON text, so their failures
// carry a line and column position.
constexpr auto catalog_response = read<DevValidateCatalogResponse>;
constexpr auto VR = read<DevVerifyManifestResponse>;
constexpr auto RR = read<DevResolveRuntimeResponse>;

// Both responses take a missing reason as absent, and each writes it back in its own form. In
// array form both need two elements even though reason is optional, and a third element fails as
// trailing characters. Columns count from the start of the text: {"reason":null} is 15 characters
// long, which is the column given for the missing valid field.
TEST(DevContract, ClientReadsAnswersFromText) {
  const ReadCase cases[] = {
      {"catalog, reason null", catalog_response, R"({"valid":true,"reason":null})", R"({"valid":true,"reason":null})"},
      {"catalog, reason missing", catalog_response, R"({"valid":true})", R"({"valid":true,"reason":null})"},
      {"catalog, one element", catalog_response, "[true]",
       "invalid length 1, expected struct DevValidateCatalogResponse with 2 elements at line 1 column 6"},
      {"catalog, two elements", catalog_response, R"([false,"oversize-payload"])",
       R"({"valid":false,"reason":"oversize-payload"})"},
      {"catalog, valid missing", catalog_response, R"({"reason":null})", "missing field `valid` at line 1 column 15"},
      {"manifest, reason null", VR, R"({"valid":true,"reason":null})", R"({"valid":true})"},
      {"manifest, reason missing", VR, R"({"valid":true})", R"({"valid":true})"},
      {"manifest, one element", VR, "[true]",
       "invalid length 1, expected struct DevVerifyManifestResponse with 2 elements at line 1 column 6"},
      {"manifest, two elements", VR, "[true,null]", R"({"valid":true})"},
      {"manifest, three elements", VR, "[true,null,1]", "trailing characters at line 1 column 12"},
      {"manifest, a string where the record stands", VR, R"("ok")",
       "invalid type: string \"ok\", expected struct DevVerifyManifestResponse at line 1 column 4"},
      {"runtime, path missing", RR, R"({"paths":"/j"})", "missing field `path` at line 1 column 14"},
      {"runtime, no elements", RR, "[]",
       "invalid length 0, expected struct DevResolveRuntimeResponse with 1 element at line 1 column 2"},
      {"runtime, repeated path", RR, R"({"path":"/a","path":"/b"})", "duplicate field `path` at line 1 column 19"},
  };
  run(cases);
}

// These readers take an already parsed value rather than text, so their messages carry no position
// suffix.
constexpr auto catalog_request = read<DevValidateCatalogRequest, From::value>;
constexpr auto VQ = read<DevVerifyManifestRequest, From::value>;
constexpr auto RQ = read<DevResolveRuntimeRequest, From::value>;
constexpr auto WQ = read<DevWatchRequest, From::value>;

// Canonical text of a verify request that holds only the four required fields. Every form that
// leaves the five optional fields unset must read back to this.
const std::string kFourRequired =
    R"({"bytes_path":"/m","sig_path":"/s","expected_game":"g","expected_channel":"c","key_id":null,"public_key_hex":null,"expected_flavor":null,"expected_os":null,"expected_arch":null})";

// The verify request's array form takes from four up to nine elements and fills the rest with
// null. When it is too short, it reports nine as the expected length. Key names are matched
// case-sensitively, so a capitalised key leaves the real one missing. DevWatchRequest defaults raw
// to false when it is absent from an object or array, but refuses an explicit null.
TEST(DevContract, OwnerReadsRequestsFromAValue) {
  const ReadCase cases[] = {
      {"verify, the four required keys", VQ,
       R"({"bytes_path":"/m","sig_path":"/s","expected_game":"g","expected_channel":"c"})", kFourRequired},
      {"verify, the nine keys with five nulls", VQ, kFourRequired, kFourRequired},
      {"verify, without sig_path", VQ, R"({"bytes_path":"/m","expected_game":"g","expected_channel":"c"})",
       "missing field `sig_path`"},
      {"verify, four elements", VQ, R"(["/m","/s","g","c"])", kFourRequired},
      {"verify, six elements", VQ, R"(["/m","/s","g","c","k","ab"])",
       R"({"bytes_path":"/m","sig_path":"/s","expected_game":"g","expected_channel":"c","key_id":"k","public_key_hex":"ab","expected_flavor":null,"expected_os":null,"expected_arch":null})"},
      {"verify, three elements", VQ, R"(["/m","/s","g"])",
       "invalid length 3, expected struct DevVerifyManifestRequest with 9 elements"},
      {"verify, ten elements", VQ, R"(["/m","/s","g","c",null,null,null,null,null,null])",
       "invalid length 10, expected fewer elements in array"},
      {"verify, an unpaired anchor and an unknown platform read (the handler refuses them)", VQ,
       R"({"bytes_path":"/m","sig_path":"/s","expected_game":"g","expected_channel":"c","key_id":"k","expected_os":"plan9"})",
       R"({"bytes_path":"/m","sig_path":"/s","expected_game":"g","expected_channel":"c","key_id":"k","public_key_hex":null,"expected_flavor":null,"expected_os":"plan9","expected_arch":null})"},
      {"catalog, key in capitals is undeclared", catalog_request, R"({"Catalog_path":"/c"})",
       "missing field `catalog_path`"},
      {"catalog, no elements", catalog_request, "[]",
       "invalid length 0, expected struct DevValidateCatalogRequest with 1 element"},
      {"catalog, path as a number", catalog_request, R"({"catalog_path":1})",
       "invalid type: integer `1`, expected a string"},
      {"runtime, descriptor missing", RQ, "{}", "missing field `descriptor`"},
      {"runtime, descriptor as an object is no text", RQ, R"({"descriptor":{"schema":1}})",
       "invalid type: map, expected a string"},
      {"watch, empty object", WQ, "{}", R"({"raw":false})"},
      {"watch, empty array", WQ, "[]", R"({"raw":false})"},
      {"watch, one element", WQ, "[true]", R"({"raw":true})"},
      {"watch, raw null", WQ, R"({"raw":null})", "invalid type: null, expected a boolean"},
      {"watch, two elements", WQ, "[true,1]", "invalid length 2, expected fewer elements in array"},
      {"watch, a string where the record stands", WQ, R"("raw")",
       "invalid type: string \"raw\", expected struct DevWatchRequest"},
  };
  run(cases);
}

}  // namespace
