/*
 * Checks the JSON error lines for a CoreError. print_error_json builds the whole line, newline
 * included, hands it to the writer callback in a single call and returns the callback's result.
 * error_json_line gives the same text without writing it. error_fallback_line instead puts a
 * display message such as "lock error: ..." as the string value of a lone "error" key, and
 * replaces a byte that is not valid UTF-8.
 */
#include "protocol/print_error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace launcher_core::protocol {
namespace {

TEST(PrintErrorJson, HandsTheWholeLineToOneWrite) {
  const struct {
    CoreError error;
    std::string line;
  } cases[] = {
      {CoreError::InvalidArgument{"staff", "flavor \"x\"\nunknown"},
       "{\"error\":\"InvalidArgument\",\"details\":{\"command\":\"staff\",\"message\":\"flavor "
       "\\\"x\\\"\\nunknown\"}}\n"},
      {CoreError::Io{""}, "{\"error\":\"Io\",\"details\":\"\"}\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> writes;
    const bool ok = print_error_json(c.error, [&](std::string_view bytes) {
      writes.emplace_back(bytes);
      return true;
    });
    EXPECT_TRUE(ok);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0], c.line);
    EXPECT_EQ(error_json_line(c.error), c.line);
  }
}

TEST(PrintErrorJson, ReportsAFailedWrite) {
  // A writer that returns false makes print_error_json itself return false.
  EXPECT_FALSE(print_error_json(CoreError::Conflict{"x"}, [](std::string_view) { return false; }));
}

TEST(PrintErrorJson, FallbackLineCarriesTheMessageAsAString) {
  const struct {
    CoreError error;
    std::string line;
  } cases[] = {
      {CoreError::LockError{"held \"by\" pid 7\n"}, "{\"error\":\"lock error: held \\\"by\\\" pid 7\\n\"}\n"},
      {CoreError::Io{"open /r/\xFF"}, "{\"error\":\"io error: open /r/\xEF\xBF\xBD\"}\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_fallback_line(c.error), c.line);
}

}  // namespace
}  // namespace launcher_core::protocol
