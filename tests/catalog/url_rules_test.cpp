// The URL rules of every URL field, the public destinations and the scan of
// every URL-shaped string of a public document.
#include "catalog/url_rules.hpp"

#include <gtest/gtest.h>

#include <string>

#include "catalog/admission.hpp"
#include "catalog_outcome.hpp"

namespace {

namespace c = launcher_core::catalog;

// Every message below names this field path, so the checks and the message helpers must agree on
// it.
constexpr const char* kPath = "platforms[0].artifacts[2].url";

// The full shown text of a bad-url refusal for kPath, built around the given reason.
std::string bad_url(const char* reason) {
  return std::string("CatalogError[bad-url]: field 'platforms[0].artifacts[2].url' is not a usable public URL: ") +
         reason;
}

// The shown text of a non-allowlisted refusal; it quotes the host after parsing, so normalised
// forms appear in place of what was written.
std::string outside(const char* host) {
  return std::string("CatalogError[non-allowlisted-url]: field 'platforms[0].artifacts[2].url' URL host '") + host +
         "' is outside the public-destination namespaces";
}

// Each rule in turn, with a URL that breaks that rule and every later one.
TEST(UrlRules, RefuseAtTheFirstBrokenRuleInOrder) {
  // Rows run through the rules in the order the checks apply: empty, leading whitespace or
  // control, parse, scheme, credentials, port. The leading set covers ASCII controls and DEL as
  // well as multi-byte UTF-8 characters, and a port above 65535 fails to parse. The http row with
  // credentials and a port reports only the scheme, the https row with both reports credentials,
  // so the first broken rule wins. The last rows pass because parsing lower-cases scheme and host,
  // drops the default port 443 (also written 0443) and an empty userinfo, and removes a trailing
  // space and an inner tab.
  const struct {
    const char* url;
    std::string outcome;
  } cases[] = {
      {"", bad_url("URL field must not be empty")},
      {" https://releases.tamselgames.com/live/a", bad_url("URL carries leading whitespace/control (non-canonical)")},
      {"\thttps://releases.tamselgames.com/live/a", bad_url("URL carries leading whitespace/control (non-canonical)")},
      {"\x01https://releases.tamselgames.com/live/a",
       bad_url("URL carries leading whitespace/control (non-canonical)")},
      {"\x7fhttps://x", bad_url("URL carries leading whitespace/control (non-canonical)")},
      {"\xC2\x85https://x", bad_url("URL carries leading whitespace/control (non-canonical)")},
      {"\xC2\xA0https://x", bad_url("URL carries leading whitespace/control (non-canonical)")},
      {"\xE2\x80\x83https://x", bad_url("URL carries leading whitespace/control (non-canonical)")},
      {"\xE3\x80\x80https://x", bad_url("URL carries leading whitespace/control (non-canonical)")},
      {"releases.tamselgames.com/live/a", bad_url("URL does not parse")},
      {"https://exa mple.com/", bad_url("URL does not parse")},
      {"https://[::1/live/", bad_url("URL does not parse")},
      {"https://releases.tamselgames.com:99999/live/", bad_url("URL does not parse")},
      {"http://user:pw@releases.tamselgames.com:8080/live/a", bad_url("URL scheme must be https")},
      {"ftp://releases.tamselgames.com/live/a", bad_url("URL scheme must be https")},
      {"httpss://releases.tamselgames.com/live/a", bad_url("URL scheme must be https")},
      {"https://user:pw@releases.tamselgames.com:8080/live/a", bad_url("URL must not embed credentials")},
      {"https://user@releases.tamselgames.com/live/a", bad_url("URL must not embed credentials")},
      {"https://:pw@releases.tamselgames.com/live/a", bad_url("URL must not embed credentials")},
      {"https://releases.tamselgames.com:8443/live/a", bad_url("URL must not carry an explicit port")},
      {"https://releases.tamselgames.com:80/live/a", bad_url("URL must not carry an explicit port")},
      // what parsing normalises passes
      {"https://releases.tamselgames.com:443/live/a", "ok"},
      {"https://releases.tamselgames.com:0443/live/a", "ok"},
      {"HTTPS://RELEASES.TAMSELGAMES.COM/live/a", "ok"},
      {"https://@releases.tamselgames.com/live/a", "ok"},
      {"https://releases.tamselgames.com/live/a ", "ok"},
      {"https://releases.tamselgames.com/li\tve/a", "ok"},
  };
  for (const auto& k : cases) {
    // A success is expected to show as ok, a refusal as its full message.
    EXPECT_EQ(catalog_test::shown(c::check_url_rules(k.url, kPath)), k.outcome) << k.url;
    // The https-only rule is the URL rules alone.
    EXPECT_EQ(catalog_test::shown(c::require_https_url(k.url, kPath)), k.outcome) << k.url;
  }
  auto url = c::check_url_rules("HTTPS://RELEASES.TAMSELGAMES.COM:443/live/a", kPath);
  ASSERT_TRUE(url);
  // href is the normalised form: scheme and host lower-cased and the default port gone.
  EXPECT_EQ(url->href(), "https://releases.tamselgames.com/live/a");
}

// Every row of the table, its prefixes, and the near misses around them.
TEST(PublicDestinations, AdmitOnlyTheListedHostsAndPathPrefixes) {
  // The release host admits three top-level prefixes and the second game's host only one; each
  // prefix ends in a slash, so a bare /live is refused while /live/ passes. Host comparison
  // ignores case but path comparison does not, so /Live/ is refused. Query and fragment play no
  // part: a prefix-looking query on a refused path does not help, and one on an admitted path does
  // not hurt. On the storage host only one bucket path with a live or runtimes folder is admitted,
  // and the bucket written as a subdomain is refused.
  const struct {
    const char* url;
    std::string outcome;
  } cases[] = {
      {"https://releases.tamselgames.com/live/tamsel/manifest.json", "ok"},
      {"https://releases.tamselgames.com/beta/a", "ok"},
      {"https://releases.tamselgames.com/news/a.png", "ok"},
      {"https://Releases.TamselGames.com/live/a", "ok"},
      {"https://releases.tamselgames.com/live/", "ok"},
      {"https://releases.tamselgames.com/live/a?x=/private/#/beta/", "ok"},
      {"https://releases.tamselgames.com/Live/a", outside("releases.tamselgames.com")},
      {"https://releases.tamselgames.com/live", outside("releases.tamselgames.com")},
      {"https://releases.tamselgames.com/private/a?/live/", outside("releases.tamselgames.com")},
      {"https://releases.tamselgames.com/", outside("releases.tamselgames.com")},
      // dot segments are resolved before the comparison
      {"https://releases.tamselgames.com/live/../beta/a", "ok"},
      {"https://releases.tamselgames.com/live/../private/a", outside("releases.tamselgames.com")},
      {"https://releases.tamselgames.com/live/%2e%2e/private/a", outside("releases.tamselgames.com")},
      {"https://releases.tamselgames.com/live\\..\\private", outside("releases.tamselgames.com")},
      {"https://releases.tamselgames.com/live/%2fprivate", "ok"},
      {"https://quon.tamselgames.com/live/quon/manifest.json", "ok"},
      {"https://quon.tamselgames.com/beta/a", outside("quon.tamselgames.com")},
      {"https://quon.tamselgames.com/news/a", outside("quon.tamselgames.com")},
      {"https://s3.eu-west-2.amazonaws.com/cdn.tamselgames.com/live/a.jar", "ok"},
      {"https://s3.eu-west-2.amazonaws.com/cdn.tamselgames.com/runtimes/jre.zip", "ok"},
      {"https://s3.eu-west-2.amazonaws.com/cdn.tamselgames.com/staging/a.jar", outside("s3.eu-west-2.amazonaws.com")},
      {"https://s3.eu-west-2.amazonaws.com/other-bucket/live/a.jar", outside("s3.eu-west-2.amazonaws.com")},
      {"https://s3.eu-west-2.amazonaws.com/live/a.jar", outside("s3.eu-west-2.amazonaws.com")},
      {"https://cdn.tamselgames.com.s3.eu-west-2.amazonaws.com/live/a.jar",
       outside("cdn.tamselgames.com.s3.eu-west-2.amazonaws.com")},
      {"https://tamselgames.com/news/a", "ok"},
      {"https://tamselgames.com/live/a", outside("tamselgames.com")},
      {"https://www.tamselgames.com/news/a", outside("www.tamselgames.com")},
      {"https://releases.tamselgames.com.evil.example/live/a", outside("releases.tamselgames.com.evil.example")},
      {"https://releases.tamselgames.com./live/a", outside("releases.tamselgames.com.")},
      {"https://127.0.0.1/live/a", outside("127.0.0.1")},
      {"https://0x7f.1/live/a", outside("127.0.0.1")},
      {"https://[::1]/live/a", outside("[::1]")},
      // the URL rules come first
      {"http://releases.tamselgames.com/live/a", bad_url("URL scheme must be https")},
      {"https://releases.tamselgames.com:8443/live/a", bad_url("URL must not carry an explicit port")},
  };
  // Dot segments, encoded dot segments and backslashes act before the prefix test, so each step
  // back out of /live/ lands on the folder it really reaches, while an encoded slash stays part of
  // a segment and remains under /live/. Look-alike hosts, a trailing-dot host, the www subdomain
  // and address literals are refused; the hex IPv4 shorthand is reported in dotted form because
  // the message quotes the parsed host. The last rows show the URL rules run before the
  // destination check.
  for (const auto& k : cases) EXPECT_EQ(catalog_test::shown(c::require_public_url(k.url, kPath)), k.outcome) << k.url;
}

TEST(PublicDestinations, LookAtHostAndPathButNotTheScheme) {
  const struct {
    const char* url;
    std::string outcome;
  } cases[] = {
      {"ftp://releases.tamselgames.com/live/a", "ok"},
      {"http://releases.tamselgames.com:8080/live/a", "ok"},
      {"mailto:someone@tamselgames.com", outside("")},
      {"foo://releases.tamselgames.com/live/a", "ok"},
  };
  // require_public_destination takes an already parsed Url and judges only host and path, so ftp,
  // http with a port and an unknown scheme on a listed host pass, while a mailto URL has no host
  // and shows an empty one in the message.
  for (const auto& k : cases) {
    auto url = launcher_core::url::Url::parse(k.url);
    ASSERT_TRUE(url) << k.url;
    EXPECT_EQ(catalog_test::shown(c::require_public_destination(*url, kPath)), k.outcome) << k.url;
  }
}

// Every string value in document order, under its field path; member names
// are not examined; only what parses as an http or https URL is compared.
TEST(ScanDocumentUrls, HoldsEveryHttpUrlOfADocumentToThePublicDestinations) {
  // Field paths join member names with dots and indexes with brackets. Leading whitespace and
  // controls, multi-byte ones included, are skipped before parsing. Only the first failure is
  // reported, in the document's own order rather than sorted by member name. An http URL to a
  // listed prefix passes because the scan checks destinations only. Text the URL parser refuses,
  // or that carries another scheme or none, is ignored, as is a URL used as a member name.
  const struct {
    const char* json;
    std::string outcome;
  } cases[] = {
      {R"({"a":"https://evil.example/x"})",
       "CatalogError[non-allowlisted-url]: field 'a' URL host 'evil.example' is outside the public-destination "
       "namespaces"},
      {R"({"items":[{"id":"n1","link":"http://evil.example/"}]})",
       "CatalogError[non-allowlisted-url]: field 'items[0].link' URL host 'evil.example' is outside the "
       "public-destination namespaces"},
      {R"([["x","HTTPS://EVIL.EXAMPLE"]])",
       "CatalogError[non-allowlisted-url]: field '[0][1]' URL host 'evil.example' is outside the public-destination "
       "namespaces"},
      // leading whitespace and controls are skipped before parsing
      {R"({"a":" \t https://evil.example/x"})",
       "CatalogError[non-allowlisted-url]: field 'a' URL host 'evil.example' is outside the public-destination "
       "namespaces"},
      {"{\"a\":\"\xE3\x80\x80\xC2\x85https://evil.example/x\"}",
       "CatalogError[non-allowlisted-url]: field 'a' URL host 'evil.example' is outside the public-destination "
       "namespaces"},
      // the first in document order
      {R"({"z":"https://first.example/","a":"https://second.example/"})",
       "CatalogError[non-allowlisted-url]: field 'z' URL host 'first.example' is outside the public-destination "
       "namespaces"},
      {R"({"news":{"feed_url":"https://releases.tamselgames.com/beta/x"},"n":{"u":"http://evil.example:8080/live/"}})",
       "CatalogError[non-allowlisted-url]: field 'n.u' URL host 'evil.example' is outside the public-destination "
       "namespaces"},
      // http to a listed host and prefix passes the scan
      {R"({"a":"http://releases.tamselgames.com/live/a","b":"https://tamselgames.com/news/"})", "ok"},
      // an http(s) text whose host the parser refuses does not parse: no URL
      {R"({"a":"https://[bad/"})", "ok"},
      {R"({"a":"see HTTPS://a<b.example/ or http://x"})", "ok"},
      {R"({"a":"HTTPS://a<b.example/x"})", "ok"},
      {"{\"a\":\"https://a\xE2\x80\x8D"
       "b.example/\"}",
       "ok"},
      // no URL, or another scheme, or a refused host of another scheme
      {R"({"a":"not a url","b":"//evil.example/x","c":"evil.example/x","d":"foo://a<b/"})", "ok"},
      {R"j({"a":"ftp://evil.example/","b":"mailto:x@evil.example","c":"javascript:alert(1)","d":"file:///etc"})j",
       "ok"},
      {R"({"https://evil.example/":"x","n":1,"b":true,"z":null})", "ok"},
  };
  for (const auto& k : cases) {
    auto value = c::parse_json_document(k.json);
    ASSERT_TRUE(value) << k.json;
    // Each fixture must parse first; the scan then runs over the parsed value, not the raw text.
    EXPECT_EQ(catalog_test::shown(c::scan_document_urls(*value)), k.outcome) << k.json;
  }
}

}  // namespace
