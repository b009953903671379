// The failure lines the front end prints, and the instance log monitor's
// argument scan.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "entry/instance_monitor.hpp"
#include "protocol/core_error.hpp"
#include "protocol/print_error.hpp"

namespace tamctl {
namespace {

using launcher_core::protocol::CoreError;

TEST(FailureLines, AreCompactJsonWithOnlyTheRequiredEscapes) {
  const struct {
    CoreError error;
    std::string expected;
  } cases[] = {
      {CoreError::DevCommandRefused{"dev.keygen", "a \"quoted\" \\ reason"},
       "{\"error\":\"DevCommandRefused\",\"details\":{\"command\":\"dev.keygen\","
       "\"reason\":\"a \\\"quoted\\\" \\\\ reason\"}}\n"},
      {CoreError::InvalidArgument{"staff", "line\nbreak\ttab\x01 caf\xc3\xa9"},
       "{\"error\":\"InvalidArgument\",\"details\":{\"command\":\"staff\","
       "\"message\":\"line\\nbreak\\ttab\\u0001 caf\xc3\xa9\"}}\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(launcher_core::protocol::error_json_line(c.error), c.expected);
  EXPECT_EQ(CoreError(CoreError::Io{"say \"hi\"\n\x01"}).debug(), "Io(\"say \\\"hi\\\"\\n\\u{1}\")");
}

// Only arguments after the program path are scanned; the result is the argument after the first
// exact match, empty when the flag is last, and neither the `=` form nor another letter case ever
// matches.
TEST(InstanceMonitor, FindsTheFirstExactArgumentAnywhereAfterTheProgram) {
  const struct {
    std::vector<std::string> args;
    std::optional<std::string> spec;
  } cases[] = {
      {{"tamctl"}, std::nullopt},
      {{"--tamsel-instance-monitor"}, std::nullopt},  // the program path itself is never scanned
      {{"tamctl", "--tamsel-instance-monitor", "{}"}, "{}"},
      {{"tamctl", "list_games", "--bogus", "--tamsel-instance-monitor", "a", "--tamsel-instance-monitor", "b"}, "a"},
      {{"tamctl", "--tamsel-instance-monitor"}, ""},
      {{"tamctl", "--tamsel-instance-monitor=x"}, std::nullopt},
      {{"tamctl", "--Tamsel-instance-monitor", "x"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(entry::monitor_spec_argument(c.args), c.spec);
}

}  // namespace
}  // namespace tamctl
