// Runtime cache records: the completion record, lenient at the top and
// strict inside its files, and the envelope and descriptor of a runtime.
#include <gtest/gtest.h>

#include "support/read_outcome.hpp"
#include "support/record_fixtures.hpp"

namespace {

using namespace reading;
using namespace records_test;
using namespace launcher_core::runtime;
namespace j = launcher_core::json;

// The top-level object ignores an unknown key such as "extra", but a file entry rejects "mode" and
// requires sha256. A file entry may also be a positional array ["n","s",1]. An explicit null
// smoke_passed is a type error, not an absent field. The positional record reports the struct as 6
// elements, yet four elements are too few.
TEST(RuntimeCompletion, LenientAtTheTopStrictInsideFiles) {
  const std::string head = R"({"schema":2,"archive_digest":"d","archive_size":1,"version":"v",)";
  const struct {
    std::string text;
    const char* message;
  } cases[] = {
      {head + R"("files":[]})", "ok"},
      {head + R"("files":[],"extra":{"x":[]}})", "ok"},
      {R"({"schema":2,"archive_digest":"d","archive_size":1,"files":[]})",
       "missing field `version` at line 1 column 61"},
      {head + R"("files":[{"name":"n","sha256":"s","size":1,"mode":"0755"}]})",
       "unknown field `mode`, expected one of `name`, `sha256`, `size` at line 1 column 113"},
      {head + R"("files":[{"name":"n","size":1}]})", "missing field `sha256` at line 1 column 94"},
      {head + R"("files":[["n","s",1]],"smoke_passed":null})",
       "invalid type: null, expected a boolean at line 1 column 105"},
      {R"([2,"d",1,"v"])", "invalid length 4, expected struct RuntimeCompletion with 6 elements at line 1 column 13"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = runtime_completion_read_json(c.text);
    EXPECT_EQ(ok_or_failure(r), c.message);
    // Without `smoke_passed` the runtime counts as not smoke-tested.
    if (r) {
      EXPECT_FALSE(r->smoke_passed);
    }
  }
  // A five-element positional record reads, leaving the sixth element, smoke_passed, at false.
  const auto positional = read_ok(runtime_completion_read_json, R"([2,"d",1,"v",[]])");
  EXPECT_FALSE(positional.smoke_passed);
}

// Both {} and [] read as the default Envelope, and a null system reads like an absent one.
// Duplicate keys, unknown keys, a quoted boolean and a negative size are all refused with the
// serde-style position.
TEST(Envelope, EveryKeyIsOptionalAndNoOtherKeyIsAllowed) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({})", "ok"},
      {R"({"system":null})", "ok"},
      {R"([])", "ok"},
      {R"({"game":"tamsel","extra":1})",
       "unknown field `extra`, expected one of `game`, `os`, `arch`, `runtime`, `system` at line 1 column 24"},
      {R"({"os":"linux","os":"linux"})", "duplicate field `os` at line 1 column 18"},
      {R"({"system":"true"})", "invalid type: string \"true\", expected a boolean at line 1 column 16"},
      {R"({"runtime":{"version":"v","url":"u","sha256":"s","size":1,"files":[],"mirror":"m"}})",
       "unknown field `mirror`, expected one of `version`, `url`, `sha256`, `size`, `files` at line 1 column 77"},
      {R"({"runtime":{"version":"v","url":"u","sha256":"s","files":[]}})", "missing field `size` at line 1 column 60"},
      {R"({"runtime":{"version":"v","url":"u","sha256":"s","size":-1,"files":[]}})",
       "invalid value: integer `-1`, expected u64 at line 1 column 58"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = envelope_read_json(c.text);
    EXPECT_EQ(ok_or_failure(r), c.message);
    if (r) {
      // Every accepted case here carries nothing beyond the defaults, so each must equal
      // Envelope{} and not want system java.
      EXPECT_EQ(*r, Envelope{});
      EXPECT_FALSE(r->wants_system_java());
    }
  }
}

TEST(Envelope, SystemTogetherWithARuntimeReadsForTheHandlerToRefuse) {
  // The reader accepts system together with a runtime (both positional here) and leaves refusing
  // that combination to the handler.
  const Envelope e = read_ok(envelope_read_json, R"({"system":true,"runtime":["v","u","s",1,[["n","s",2]]]})");
  EXPECT_TRUE(e.wants_system_java());
  ASSERT_TRUE(e.runtime.has_value());
  EXPECT_EQ(e.runtime->files, (std::vector<RuntimeFile>{{"n", "s", 2}}));
}

TEST(RuntimeDescriptor, ReadInPlaceLeavesTheRestOfTheDocument) {
  // The text continues past the descriptor's closing brace. The reader must stop there, leaving
  // its offset at `],"next"`, so a descriptor can be read from inside a larger document.
  const std::string text = R"({"version":"v","url":"u","sha256":"s","size":1,"files":[]}],"next")";
  j::TextReader reader(text);
  auto r = runtime_descriptor_read_json_dev(reader);
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(*r, (RuntimeDescriptor{"v", "u", "s", 1, {}}));
  EXPECT_EQ(text.substr(reader.offset()), R"(],"next")");

  // Without files the read fails at column 47, the closing brace.
  j::TextReader bad(R"({"version":"v","url":"u","sha256":"s","size":1})");
  EXPECT_EQ(ok_or_failure(runtime_descriptor_read_json_dev(bad)), "missing field `files` at line 1 column 47");
}

}  // namespace
