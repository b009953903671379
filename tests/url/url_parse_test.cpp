// Absolute URLs as the URL Standard reads them: each case gives the text
// and the serialized URL, or the reason it is no URL.
#include <gtest/gtest.h>

#include <string>

#include "url/url.hpp"

namespace {

using launcher_core::url::Host;
using launcher_core::url::Url;

// The URL written back, or "error: " and the reason.
std::string outcome(std::string_view input) {
  auto url = Url::parse(input);
  if (!url) return "error: " + std::string(url.error().describe());
  return url->href();
}

TEST(UrlParse, SerializesAsTheStandardSays) {
  const struct {
    std::string_view input;
    const char* expected;
  } cases[] = {
      // scheme and host are lowercased; a default port is dropped
      {"HTTPS://Releases.Example.COM:443/live/x", "https://releases.example.com/live/x"},
      {"http://example.com:80/", "http://example.com/"},
      {"http://example.com:0080/", "http://example.com/"},
      {"https://example.com:80/", "https://example.com:80/"},
      {"ftp://example.com:21/", "ftp://example.com/"},
      {"wss://example.com:443", "wss://example.com/"},
      {"https://example.com:/", "https://example.com/"},
      {"https://example.com:65535/", "https://example.com:65535/"},
      {"https://example.com:65536/", "error: URL port is not a number from 0 to 65535"},
      {"https://example.com:8a/", "error: URL port is not a number from 0 to 65535"},
      // surrounding controls and spaces go, tabs and line breaks go anywhere
      {" \x01https://example.com/a \x1f", "https://example.com/a"},
      {"ht\ttps://exa\nmple.com/l\rive/", "https://example.com/live/"},
      // backslashes are slashes in special schemes only
      {"https:\\\\example.com\\live\\x", "https://example.com/live/x"},
      {"https:example.com/x", "https://example.com/x"},
      {"https:///example.com/x", "https://example.com/x"},
      {"foo:\\\\bar\\baz", "foo:\\\\bar\\baz"},
      // dot segments, plain and percent-encoded, are resolved
      {"https://h/live/../beta/x", "https://h/beta/x"},
      {"https://h/live/%2e%2E/beta/", "https://h/beta/"},
      {"https://h/live/.%2e/x", "https://h/x"},
      {"https://h/a/./b/%2e/c", "https://h/a/b/c"},
      {"https://h/../../../x", "https://h/x"},
      {"https://h/a/..", "https://h/"},
      {"https://h/a/.", "https://h/a/"},
      {"https://h/%2e%2e%2fx", "https://h/%2e%2e%2fx"},
      // ".." at the root leaves the empty segment, in every scheme ("/usr/.."
      // is "/"); node 20's parser leaves no path at all in other schemes
      {"foo:/..", "foo:/"},
      {"foo://h/..", "foo://h/"},
      {"foo://h/a/%2e.", "foo://h/"},
      // a final "." goes after any segment; node 20 keeps it after one
      // that starts with "." in other schemes
      {"foo:/a/.x/.", "foo:/a/.x/"},
      {"https://h/a/.x/.", "https://h/a/.x/"},
      // what each part encodes
      {"https://h/a b\"<>`{}?q d'\"#f `<>", "https://h/a%20b%22%3C%3E%60%7B%7D?q%20d%27%22#f%20%60%3C%3E"},
      {"foo://h/p?q'", "foo://h/p?q'"},
      {"https://h/\xC3\xA4?\xC3\xA4#\xC3\xA4", "https://h/%C3%A4?%C3%A4#%C3%A4"},
      {"https://us er:p@ss:w@h/", "https://us%20er:p%40ss%3Aw@h/"},
      {"https://@h/", "https://h/"},
      {"https://:@h/", "https://h/"},
      {"https://user@/x", "error: URL has no host"},
      {"https://", "error: URL has no host"},
      {"https:///", "error: URL has no host"},
      // IPv4 in its number forms
      {"http://127.0.0.1/", "http://127.0.0.1/"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://0177.0.0.1/", "http://127.0.0.1/"},
      {"http://2130706433/", "http://127.0.0.1/"},
      {"http://0x7F000001/", "http://127.0.0.1/"},
      {"http://1.2.3.4./", "http://1.2.3.4/"},
      {"http://4294967295/", "http://255.255.255.255/"},
      {"http://4294967296/", "error: URL host is not a valid IPv4 address"},
      {"http://1.2.3.4.5/", "error: URL host is not a valid IPv4 address"},
      {"http://1.256.3.4/", "error: URL host is not a valid IPv4 address"},
      {"http://09.1/", "error: URL host is not a valid IPv4 address"},
      {"http://foo.0x/", "error: URL host is not a valid IPv4 address"},
      {"http://foo.09/", "error: URL host is not a valid IPv4 address"},
      {"http://foo.0xg/", "http://foo.0xg/"},
      {"http://%31%32%37.1/", "http://127.0.0.1/"},
      // IPv6
      {"http://[::1]/", "http://[::1]/"},
      {"http://[0:0:0:0:0:0:0:1]:8080/", "http://[::1]:8080/"},
      {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
      {"http://[1:0:0:2:0:0:3:4]/", "http://[1::2:0:0:3:4]/"},
      {"http://[::ffff:1.2.3.4]/", "http://[::ffff:102:304]/"},
      {"http://[ABCD::]/", "http://[abcd::]/"},
      {"http://[:1]/", "error: URL host is not a valid IPv6 address"},
      {"http://[1::2::3]/", "error: URL host is not a valid IPv6 address"},
      {"http://[1:2:3:4:5:6:7:8:9]/", "error: URL host is not a valid IPv6 address"},
      {"http://[::1.2.3]/", "error: URL host is not a valid IPv6 address"},
      {"http://[::1/", "error: URL host is not a valid IPv6 address"},
      // domains: percent-decoded, then the international rules
      {"https://%65xample.com/", "https://example.com/"},
      {"https://b\xC3\xBC"
       "cher.de/",
       "https://xn--bcher-kva.de/"},
      {"https://XN--BCHER-KVA.de/", "https://xn--bcher-kva.de/"},
      {"https://\xEF\xBD\x85\xEF\xBD\x98.com/", "https://ex.com/"},
      {"https://a\xE3\x80\x82"
       "b.com/",
       "https://a.b.com/"},
      {"https://exa_mple.com/", "https://exa_mple.com/"},
      {"https://a..b/", "https://a..b/"},
      {"https://ex%00ample/", "error: URL host holds a forbidden character"},
      {"https://a b/", "error: URL host holds a forbidden character"},
      {"https://a%25b/", "error: URL host holds a forbidden character"},
      {"https://a<b/", "error: URL host holds a forbidden character"},
      {"https://%ff/", "error: URL host is not a valid domain name"},
      // a NUL before an international label, raw or encoded, is refused as
      // such rather than cutting the name short
      {std::string_view("https://b\xC3\xBC\x00"
                        "cher.de/",
                        19),
       "error: URL host holds a forbidden character"},
      {"https://b\xC3\xBC%00cher.de/", "error: URL host holds a forbidden character"},
      {"https://a%00.b\xC3\xBC"
       "cher.de/",
       "error: URL host holds a forbidden character"},
      {"https://xn--/", "error: URL host is not a valid domain name"},
      // the domain rules as the URL Standard sets them: symbols and emoji
      // pass, hyphens anywhere and long labels pass, the right-to-left and
      // joiner rules hold, an "xn--" label must decode to more than ASCII
      {"https://\xF0\x9F\x98\x80.com/", "https://xn--e28h.com/"},
      {"https://\xE2\x98\x83.net/x", "https://xn--n3h.net/x"},
      {"http://xn--ls8h.la/", "http://xn--ls8h.la/"},
      {"https://ab--\xC3\xA4.com/", "https://xn--ab---ooa.com/"},
      {"https://\xC3\xA4-.com/", "https://xn----zfa.com/"},
      {"https://-\xC3\xA4.com/", "https://xn----0fa.com/"},
      {"https://\xC3\x9F.de/", "https://xn--zca.de/"},
      {"https://\xCF\x82.gr/", "https://xn--3xa.gr/"},
      {"https://\xD7\x90"
       "1.com/",
       "https://xn--1-zhc.com/"},
      {"https://1\xD7\x90.com/", "error: URL host is not a valid domain name"},
      {"https://\xD7\x90.1com/", "error: URL host is not a valid domain name"},
      {"https://a\xE2\x80\x8D"
       "b.com/",
       "error: URL host is not a valid domain name"},
      {"https://xn--abc-.com/", "error: URL host is not a valid domain name"},
      {"https://xn--a.com/", "error: URL host is not a valid domain name"},
      {"https://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.\xC3\xA4/",
       "https://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.xn--4ca/"},
      // other schemes: opaque hosts and paths
      {"mailto:Someone@Example.com", "mailto:Someone@Example.com"},
      {"foo://Host%41:9/p", "foo://Host%41:9/p"},
      {"foo://", "foo://"},
      {"foo:/.//p", "foo:/.//p"},
      {"foo://h b/", "error: URL host holds a forbidden character"},
      {"data:text/plain,a\x01"
       "b",
       "data:text/plain,a%01b"},
      {"javascript:alert(1)", "javascript:alert(1)"},
      // file URLs
      {"file:///C|/x/../..", "file:///C:/"},
      {"file://localhost/etc", "file:///etc"},
      {"file://C:/x", "file:///C:/x"},
      {"file:x", "file:///x"},
      // no scheme, no URL
      {"", "error: URL has no scheme"},
      {"//example.com/", "error: URL has no scheme"},
      {"1https://h/", "error: URL has no scheme"},
      {"h ttps://h/", "error: URL has no scheme"},
      {"https//h/", "error: URL has no scheme"},
      {"https://h/\xC3", "error: URL is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(c.input), c.expected) << "input: " << c.input;
  }
}

TEST(UrlParse, GivesEachPartApart) {
  auto url = Url::parse("https://u:p@[::1]:8443/a/b?q#f");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_TRUE(url->special());
  EXPECT_EQ(url->username(), "u");
  EXPECT_EQ(url->password(), "p");
  ASSERT_TRUE(url->host());
  EXPECT_EQ(*url->host(), (Host{Host::Kind::ipv6, "[::1]"}));
  EXPECT_EQ(url->port(), 8443);
  EXPECT_EQ(url->pathname(), "/a/b");
  EXPECT_EQ(url->query(), "q");
  EXPECT_EQ(url->fragment(), "f");

  // No host at all differs from the empty host, an empty query from none.
  auto mail = Url::parse("mailto:x?");
  ASSERT_TRUE(mail);
  EXPECT_FALSE(mail->host());
  EXPECT_TRUE(mail->has_opaque_path());
  EXPECT_EQ(mail->query(), "");
  EXPECT_FALSE(mail->fragment());
  auto file = Url::parse("file:///x");
  ASSERT_TRUE(file);
  EXPECT_EQ(*file->host(), (Host{Host::Kind::empty, ""}));
  EXPECT_EQ(Url::parse("http://1.2.3.4/")->host()->kind, Host::Kind::ipv4);
  EXPECT_EQ(Url::parse("http://h/")->host()->kind, Host::Kind::domain);
  EXPECT_EQ(Url::parse("foo://h/")->host()->kind, Host::Kind::opaque);
}

}  // namespace
