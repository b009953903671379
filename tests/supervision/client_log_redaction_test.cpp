// What a client's output line loses before it is logged.
#include "supervision/client_log_redaction.hpp"

#include <gtest/gtest.h>

#include <string>

#include "catalog/staff_material.hpp"

namespace launcher_core::supervision {
namespace {

TEST(RedactClientLogLine, RemovesCredentialsAndKeepsTheRest) {
  const struct {
    std::string input;
    std::string output;
  } cases[] = {
      // Bearer tokens and secret-bearing keys.
      {"Authorization: Bearer abc.def", "Authorization: Bearer *******"},
      {"{'password':'abc'}", "{'password':'***'}"},
      {"API-KEY = x1, next", "API-KEY = **, next"},
      {"mytoken=abc", "mytoken=abc"},
      {"x-token=abc", "x-token=***"},
      {"token=", "token=[redacted]"},
      {"token=abc", "token=***"},
      {"\"token\": \"a b\"", "\"token\": \"***\""},
      {"pwd=1;secret=22,next", "pwd=*;secret=**,next"},
      {"token_type=bearer", "token_type=bearer"},
      // Keys found after '_' and '.' as after '-'.
      {"x_token=abc", "x_token=***"},
      {"access_token=abc&z", "access_token=*****"},
      {"client_secret: s3", "client_secret: **"},
      {"auth.token=abc", "auth.token=***"},
      // Bearer at the end of a line.
      {"Bearer", "Bearer"},
      {"bearer ", "bearer [redacted]"},
      {"BEARER xyz rest", "BEARER *** rest"},
      // Headers: the scheme stays, the credentials and cookies go.
      {"Authorization: Basic dXNlcjpwdw==", "Authorization: Basic ************"},
      {"cookie: a=1; b=2", "cookie: ********"},
      {"Set-Cookie: sid=xyz", "Set-Cookie: *******"},
      // URLs keep scheme and host; user credentials, path and query go.
      {"see https://example.com/path?q=1 now", "see https://example.com now"},
      {"get http://user:pw@host.test:8080/x", "get http://host.test:8080"},
      {"(https://a.test/b)", "(https://a.test)"},
      {"ftp://user:pw@host/x", "ftp://host/x"},
      {"https://user@host.test", "https://host.test"},
      // Nothing to redact.
      {"plain line", "plain line"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(redact_client_log_line(c.input), c.output) << c.input;
  }
}

TEST(RedactClientLogLine, StaffMaterialReplacesTheWholeLine) {
  const std::string line = "prefix " + std::string(catalog::staff_canary()) + " suffix";
  EXPECT_EQ(redact_client_log_line(line), "[staff material redacted]");
}

TEST(RedactClientLogLine, InvalidUtf8BecomesReplacementCharacters) {
  EXPECT_EQ(redact_client_log_line("a\xff token=\xc3\xa9x"), "a\xef\xbf\xbd token=**");
}

}  // namespace
}  // namespace launcher_core::supervision
