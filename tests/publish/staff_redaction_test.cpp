// The one cleanser of operator-visible texts: canary, URLs reduced to their
// origin, staff tokens raw and percent-encoded up to four levels.
#include "publish/staff_redaction.hpp"

#include <gtest/gtest.h>

#include <string>

#include "catalog/staff_material.hpp"

namespace staff_redaction_test {

namespace p = launcher_core::publish;

const std::string kDigits10 = "0123456789";
const std::string kRedacted = "staff-<REDACTED>";

// The letter s of "staff-" percent-encoded `levels` times: "%73", then its
// '%' written as "%25" once per further level.
std::string encoded_s(int levels) {
  std::string out = "%73";
  for (int i = 1; i < levels; ++i) out.replace(0, 1, "%25");
  return out;
}

TEST(StaffRedaction, Table) {
  const struct {
    const char* name;
    std::string text;
    std::string expected;
  } cases[] = {
      {"plain text stays", "nothing to see: 100% plain", "nothing to see: 100% plain"},
      {"url with credentials, port, path, query and a full stop",
       "fetch https://user:secret@Example.COM:8443/a/b?c=d#e. then", "fetch https://example.com:8443. then"},
      {"default port dropped", "at http://example.com:80/x done", "at http://example.com done"},
      {"url in parentheses keeps both", "(see https://example.com/path/x)", "(see https://example.com)"},
      {"uppercase scheme and host lowered", "HTTPS://EXAMPLE.com/A", "https://example.com"},
      {"several trailing punctuation marks stay", "go to http://a.example/x?!,", "go to http://a.example?!,"},
      {"bare scheme kept", "HTTP:// and https://", "HTTP:// and https://"},
      {"unparsable url kept", "http://[::1 then", "http://[::1 then"},
      {"url ends at a quote", "\"http://h.example/p\"x", "\"http://h.example\"x"},
      {"url ends at unicode white space", "http://h.example/p\u00a0tail", "http://h.example\u00a0tail"},
      {"seven digits kept", "staff-0123456", "staff-0123456"},
      {"eight digits replaced", "root staff-0123abCD/x", "root " + kRedacted + "/x"},
      {"130 digits: the last two stay", "staff-" + std::string(130, 'a'), kRedacted + "aa"},
      {"launcher-staff- token is one", "launcher-staff-" + kDigits10 + " end", kRedacted + " end"},
      {"word ending in staff- keeps its head", "mystaff-" + kDigits10, "my" + kRedacted},
      {"redacted text stays", kRedacted, kRedacted},
      {"staff token in a url path goes with the path", "https://h.example/staff-0123456789/x", "https://h.example"},
      {"encoded s, one level", encoded_s(1) + "taff-" + kDigits10 + "!", kRedacted + "!"},
      {"encoded s, two levels", "a" + encoded_s(2) + "taff-" + kDigits10, "a" + kRedacted},
      {"encoded s, four levels", encoded_s(4) + "taff-" + kDigits10, kRedacted},
      {"encoded s, five levels not found", encoded_s(5) + "taff-" + kDigits10, encoded_s(5) + "taff-" + kDigits10},
      {"encoded digits belong to the token", "staff-%30%31%32%33%34%35%36%37 %41", kRedacted + " %41"},
      {"percent sequences outside tokens stay encoded", "%41%42 staff-0123456789", "%41%42 " + kRedacted},
      {"a lone percent is kept", "50% of staff-0123456789%", "50% of " + kRedacted + "%"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(p::redact_staff_tokens(c.text), c.expected) << c.name;
  }
}

TEST(StaffRedaction, TheCanaryIsReplacedWhereverItStands) {
  const std::string canary(launcher_core::catalog::staff_canary());
  EXPECT_EQ(p::redact_staff_tokens("a " + canary + canary + " b"), "a " + kRedacted + kRedacted + " b");
}

TEST(StaffRedaction, InvalidUtf8PassesThroughUntouched) {
  const std::string text = "\xff\xfe http://h.example/\xff/x \xc3";
  EXPECT_EQ(p::redact_staff_tokens(text), "\xff\xfe http://h.example/\xff/x \xc3");
}

TEST(EndpointOrigin, Table) {
  const struct {
    const char* text;
    const char* origin;
    const char* label;
  } cases[] = {
      {"production:publish", "production://?", "production:publish"},
      {"not a url", "not a url", "<unparseable-endpoint>"},
      {"mock-s3://localhost/operator-rehearsal", "mock-s3://localhost", "mock-s3://localhost"},
      {"http://[::1]:9000/p", "http://[::1]:9000", "http://[::1]:9000"},
      {"https://u:p@H.example:443/x?q#f", "https://h.example", "https://h.example"},
      {"mailto:someone@example.com", "mailto://?", "mailto://?"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(p::render_endpoint_origin(c.text), c.origin) << c.text;
    EXPECT_EQ(p::endpoint_label(c.text), c.label) << c.text;
  }
}

}  // namespace staff_redaction_test
