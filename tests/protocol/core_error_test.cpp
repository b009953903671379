/*
 * Tests every CoreError variant's display text, debug form and JSON wire form, the reading back of
 * that wire form in three shapes and through a JSON value, and the debug form's escaping against
 * the display text's verbatim copy. It also checks that bytes which are not UTF-8 come out as
 * U+FFFD on the wire, that held details decode per kind, the readiness-only check, and the
 * conversion into an unexpected result. every_variant is the shared table the first two tests draw
 * from. The last two tests drive the details-key recognisers of core_error_keys.hpp over a
 * TextSource, one key at a time.
 */
#include "protocol/core_error.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <vector>

#include "protocol/core_error_json.hpp"
#include "protocol/core_error_keys.hpp"
#include "support/read_outcome.hpp"

namespace launcher_core::protocol {
namespace {

using E = CoreError;

// One error of every variant, with its message, its debug form and its
// wire form as the writer puts it out.
struct Form {
  // The expected forms of one error: display is what both display() and the "{}" formatter give,
  // debug is debug(), and wire is the exact output of serialize_core_error_json, with "error"
  // written before "details".
  CoreError error;
  std::string display;
  std::string debug;
  std::string wire;
};

// Each entry must sit at the position of its variant in CoreError::Kind, because the first test
// checks both the size against kVariants and each kind() against its index. A new variant needs an
// entry at that position. Io and Serialization hold a single string, so their debug form looks
// like a call and their details are a bare JSON string rather than an object.
std::vector<Form> every_variant() {
  return {
      {E::NotImplemented{"launch", "WO-7", "later"}, "command 'launch' not implemented (owned by WO-7): later",
       R"(NotImplemented { command: "launch", work_order: "WO-7", message: "later" })",
       R"({"error":"NotImplemented","details":{"command":"launch","work_order":"WO-7","message":"later"}})"},
      {E::DevCommandRefused{"dev.watch", "production"}, "dev command 'dev.watch' refused: production",
       R"(DevCommandRefused { command: "dev.watch", reason: "production" })",
       R"({"error":"DevCommandRefused","details":{"command":"dev.watch","reason":"production"}})"},
      {E::LockError{"held"}, "lock error: held", R"(LockError { reason: "held" })",
       R"({"error":"LockError","details":{"reason":"held"}})"},
      {E::IpcError{"closed"}, "ipc error: closed", R"(IpcError { message: "closed" })",
       R"({"error":"IpcError","details":{"message":"closed"}})"},
      {E::AuthenticationFailed{"token"}, "authentication failed: token", R"(AuthenticationFailed { message: "token" })",
       R"({"error":"AuthenticationFailed","details":{"message":"token"}})"},
      {E::NetworkBlockedByPolicy{"http://x/", "origin"}, "network egress blocked by policy for 'http://x/': origin",
       R"(NetworkBlockedByPolicy { url: "http://x/", reason: "origin" })",
       R"({"error":"NetworkBlockedByPolicy","details":{"url":"http://x/","reason":"origin"}})"},
      {E::InvalidArgument{"launch", "no game"}, "invalid argument for 'launch': no game",
       R"(InvalidArgument { command: "launch", message: "no game" })",
       R"({"error":"InvalidArgument","details":{"command":"launch","message":"no game"}})"},
      {E::Cancelled{"op-1"}, "operation cancelled: op-1", R"(Cancelled { operation_id: "op-1" })",
       R"({"error":"Cancelled","details":{"operation_id":"op-1"}})"},
      {E::Conflict{"busy"}, "conflict: busy", R"(Conflict { message: "busy" })",
       R"({"error":"Conflict","details":{"message":"busy"}})"},
      {E::VerificationMismatch{"op1", "a.jar", "x", "y"},
       "verification mismatch for 'a.jar' in 'op1': expected x, found y",
       R"(VerificationMismatch { operation_id: "op1", artifact: "a.jar", expected: "x", found: "y" })",
       R"({"error":"VerificationMismatch","details":{"operation_id":"op1","artifact":"a.jar","expected":"x","found":"y"}})"},
      {E::StagingCleanupAfterMismatch{"op1", "a.jar", "x", "y", "rm failed"},
       "transaction cleanup failed after verification mismatch for 'a.jar' in 'op1': expected x, found y; "
       "cleanup error: rm failed",
       R"(StagingCleanupAfterMismatch { operation_id: "op1", artifact: "a.jar", expected: "x", found: "y", cleanup: "rm failed" })",
       R"({"error":"StagingCleanupAfterMismatch","details":{"operation_id":"op1","artifact":"a.jar","expected":"x","found":"y","cleanup":"rm failed"}})"},
      {E::NotFound{"game", "zz"}, "not found: entity 'game' id 'zz'", R"(NotFound { entity: "game", id: "zz" })",
       R"({"error":"NotFound","details":{"entity":"game","id":"zz"}})"},
      {E::NeedsUser{"migrate_existing", "confirm"}, "needs user 'migrate_existing': confirm",
       R"(NeedsUser { command: "migrate_existing", reason: "confirm" })",
       R"({"error":"NeedsUser","details":{"command":"migrate_existing","reason":"confirm"}})"},
      {E::SigningFailed{"kms", "denied"}, "signing step 'kms' failed: denied",
       R"(SigningFailed { step: "kms", detail: "denied" })",
       R"({"error":"SigningFailed","details":{"step":"kms","detail":"denied"}})"},
      {E::SeedRejected{"stale"}, "seed embedding rejected: stale", R"(SeedRejected { reason: "stale" })",
       R"({"error":"SeedRejected","details":{"reason":"stale"}})"},
      {E::SelfUpdateBlocked{"probing"}, "self-update blocked: probing", R"(SelfUpdateBlocked { reason: "probing" })",
       R"({"error":"SelfUpdateBlocked","details":{"reason":"probing"}})"},
      {E::OwnerRelaunch{"/g/2/tamctl", "0.2.0"}, "owner relaunched as selected generation '/g/2/tamctl' (0.2.0)",
       R"(OwnerRelaunch { entry: "/g/2/tamctl", version: "0.2.0" })",
       R"({"error":"OwnerRelaunch","details":{"entry":"/g/2/tamctl","version":"0.2.0"}})"},
      {E::OwnerSupervised{"/g/1/tamctl", "0.1.28"},
       "supervised target already serves '/g/1/tamctl' (0.1.28); bootstrap exits",
       R"(OwnerSupervised { entry: "/g/1/tamctl", version: "0.1.28" })",
       R"({"error":"OwnerSupervised","details":{"entry":"/g/1/tamctl","version":"0.1.28"}})"},
      {E::UnresolvedTermination{"i-9", "still alive"},
       "launch teardown unresolved for instance 'i-9': still alive; live record and protection retained",
       R"(UnresolvedTermination { instance_id: "i-9", message: "still alive" })",
       R"({"error":"UnresolvedTermination","details":{"instance_id":"i-9","message":"still alive"}})"},
      {E::Io{"instance log monitor is not supported on this platform"},
       "io error: instance log monitor is not supported on this platform",
       R"(Io("instance log monitor is not supported on this platform"))",
       R"({"error":"Io","details":"instance log monitor is not supported on this platform"})"},
      {E::Serialization{"EOF while parsing a value at line 1 column 0"},
       "serialization error: EOF while parsing a value at line 1 column 0",
       R"(Serialization("EOF while parsing a value at line 1 column 0"))",
       R"({"error":"Serialization","details":"EOF while parsing a value at line 1 column 0"})"},
  };
}

TEST(CoreError, EveryVariantHasItsMessageDebugFormAndWireForm) {
  const auto forms = every_variant();
  // A variant that has no entry shows up here first, as a size below kVariants.
  ASSERT_EQ(forms.size(), CoreError::kVariants);
  for (std::size_t i = 0; i < forms.size(); ++i) {
    const auto& f = forms[i];
    // For example, LockError is the third entry, so its kind() must convert to 2.
    EXPECT_EQ(static_cast<std::size_t>(f.error.kind()), i);
    EXPECT_EQ(f.error.display(), f.display);
    EXPECT_EQ(fmt::format("{}", f.error), f.display);
    EXPECT_EQ(f.error.debug(), f.debug);
    std::string wire;
    serialize_core_error_json(f.error, wire);
    EXPECT_EQ(wire, f.wire);
  }
}

// Each variant, with filled and with empty texts, read back from the
// writer's order, from the details-first order and from the array form.
TEST(CoreError, EveryVariantRoundTripsInEachForm) {
  std::vector<CoreError> errors;
  for (const auto& f : every_variant()) {
    errors.push_back(f.error);
    // std::visit assigns a value-initialised alternative of the same type, so every text field of
    // the copy becomes empty while its variant is kept. Empty texts must round-trip as well as
    // filled ones.
    auto blank = f.error;
    std::visit([](auto& v) { v = {}; }, blank.variant());
    errors.push_back(blank);
  }
  for (const auto& e : errors) {
    std::string wire;
    serialize_core_error_json(e, wire);
    // The name and details are rendered again from the parsed tree, so each is a valid JSON
    // fragment that can be spliced into the other two shapes.
    const json::Value tree = *json::from_text<json::Value>(wire);
    const std::string name = json::to_text(*tree.find("error"));
    const std::string details = json::to_text(*tree.find("details"));
    // The reader must accept the writer's order, the order with "details" before "error", and a
    // two-element array of name then details.
    const std::string forms[] = {
        wire,
        R"({"details":)" + details + R"(,"error":)" + name + "}",
        "[" + name + "," + details + "]",
    };
    for (const auto& text : forms) {
      auto back = deserialize_core_error(text);
      ASSERT_TRUE(back.has_value()) << text << ": " << back.error().display();
      EXPECT_EQ(*back, e) << text;
    }
    // The same value must also survive the path that goes through a JSON value instead of text.
    EXPECT_EQ(json::from_value<CoreError>(json::to_value(e)), e) << wire;
  }
}

TEST(CoreError, DebugFormEscapesWhatTheMessageKeepsVerbatim) {
  const struct {
    std::string text;
    std::string debug;
  } cases[] = {
      {"plain 'quoted' {braces}", R"(Io("plain 'quoted' {braces}"))"},
      {"a\"b\\c", R"(Io("a\"b\\c"))"},
      {"t\tr\rn\nz" + std::string(1, '\0'), R"(Io("t\tr\rn\nz\0"))"},
      {"bell\x07 del\x7f", R"(Io("bell\u{7} del\u{7f}"))"},
      {"caf\xC3\xA9 \xE2\x80\x8B|\xC2\xA0|", "Io(\"caf\xC3\xA9 \\u{200b}|\\u{a0}|\")"},
      {"bad\xFFutf8", "Io(\"bad\xEF\xBF\xBDutf8\")"},
  };
  for (const auto& c : cases) {
    // Io is used because its debug form wraps the text directly, with no field name.
    const CoreError e = CoreError::Io{c.text};
    EXPECT_EQ(e.display(), "io error: " + c.text);
    EXPECT_EQ(e.debug(), c.debug);
  }
}

// A text that is not UTF-8 (a path on this platform can be anything) still
// gives one well-formed JSON line: each stray byte becomes U+FFFD, as in the
// debug form, and the line reads back.
TEST(CoreError, WireFormIsWellFormedUtf8WhateverTheTextHolds) {
  // Each case shows how many U+FFFD characters replace the bad bytes. 0xFF and 0xFE give one each.
  // A lone C3 after a complete é gives one. The surrogate bytes ED A0 80 give three, and the
  // overlong C0 AF gives two.
  const struct {
    CoreError error;
    std::string wire;
  } cases[] = {
      {E::Io{"open /data/\xFF\xFE: denied"},
       "{\"error\":\"Io\",\"details\":\"open /data/\xEF\xBF\xBD\xEF\xBF\xBD: denied\"}"},
      {E::NotFound{"file", "caf\xC3\xA9\xC3"},
       "{\"error\":\"NotFound\",\"details\":{\"entity\":\"file\",\"id\":\"caf\xC3\xA9\xEF\xBF\xBD\"}}"},
      {E::LockError{"\xED\xA0\x80 \xC0\xAF"},  // a surrogate and an overlong form
       "{\"error\":\"LockError\",\"details\":{\"reason\":\""
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD\"}}"},
  };
  for (const auto& c : cases) {
    std::string wire;
    serialize_core_error_json(c.error, wire);
    EXPECT_EQ(wire, c.wire);
    // Serialising the read-back value again must give the same line, so the replacement is stable:
    // U+FFFD reads in and writes out unchanged.
    auto back = deserialize_core_error(wire);
    ASSERT_TRUE(back.has_value()) << back.error().display();
    std::string again;
    serialize_core_error_json(*back, again);
    EXPECT_EQ(again, c.wire);
  }
}

TEST(CoreError, SerializationErrorCarriesTheReadersDisplay) {
  // In {"a":} the closing brace at column 6 stands where a value was expected. serialization_error
  // wraps the reader's display text, position included.
  auto bad = json::from_text<json::Value>("{\"a\":}");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(serialization_error(bad.error()), CoreError(CoreError::Serialization{"expected value at line 1 column 6"}));
}

// Details already parsed into json::Content are decoded for a given kind, so a failure carries no
// line or column. The cases show that an unknown key is ignored even when its value holds an "id",
// that a repeated field is refused, that null is refused for a struct variant, that a bare string
// is accepted for Serialization, and that a number is refused where Io expects a string.
TEST(CoreError, HeldDetailsDecodeWithoutAPosition) {
  const struct {
    CoreError::Kind kind;
    std::string details;
    std::string expected;  // the error written back, or the failure
  } cases[] = {
      {CoreError::Kind::NotFound, R"({"id":"7","x":{"id":1},"entity":"game"})",
       R"({"error":"NotFound","details":{"entity":"game","id":"7"}})"},
      {CoreError::Kind::LockError, "null", "invalid type: null, expected struct variant CoreError::LockError"},
      {CoreError::Kind::LockError, R"({"reason":"a","reason":"a"})", "duplicate field `reason`"},
      {CoreError::Kind::Serialization, R"("text")", R"({"error":"Serialization","details":"text"})"},
      {CoreError::Kind::Io, "1.5", "invalid type: floating point `1.5`, expected a string"},
  };
  for (const auto& c : cases) {
    auto held = json::from_text<json::Content>(c.details);
    ASSERT_TRUE(held.has_value()) << c.details;
    // reading::shown is given this writer so that a decoded error can be compared as its wire
    // text.
    auto written = [](const CoreError& e) {
      std::string out;
      serialize_core_error_json(e, out);
      return out;
    };
    EXPECT_EQ(reading::shown(deserialize_core_error_details_content(c.kind, *held), written), c.expected) << c.details;
  }
}

// A LockError with the constant's reason counts, and so does the second case's text. The
// unhyphenated spelling does not count, and neither does the hyphenated text when it sits in a
// Conflict.
TEST(CoreError, ReadinessOnlyIsALockErrorNamingIt) {
  EXPECT_TRUE(is_readiness_only(CoreError::LockError{std::string(kReadinessOnlyReason)}));
  EXPECT_TRUE(is_readiness_only(CoreError::LockError{"now readiness-only"}));
  EXPECT_FALSE(is_readiness_only(CoreError::LockError{"readiness only"}));
  EXPECT_FALSE(is_readiness_only(CoreError::Conflict{"readiness-only"}));
}

TEST(CoreError, ConvertsIntoAnUnexpectedResult) {
  // The variant alone converts to CoreError inside std::unexpected. get_if then reaches the
  // LockError alternative and name() gives its variant name.
  auto refuse = []() -> std::expected<int, CoreError> { return std::unexpected(CoreError::LockError{"held"}); };
  ASSERT_FALSE(refuse().has_value());
  EXPECT_EQ(refuse().error().get_if<CoreError::LockError>()->reason, "held");
  EXPECT_EQ(refuse().error().name(), "LockError");
}

// The key recognisers of the details objects, walked over one object.
TEST(CoreErrorDetailsKeys, IdentifyEachKeyOfTheirSet) {
  using K = DetailsKey::Kind;
  const struct {
    std::string text;
    json::Result<DetailsKey> (*identify)(json::TextSource&, bool);
    std::vector<DetailsKey> keys;
  } cases[] = {
      {R"({"id":"1","entity":"game","zzz":[1,{"id":2}]})",
       &not_found_details_field_id<json::TextSource>,
       {{K::field, 1}, {K::field, 0}, {K::other, 0}, {K::end, 0}}},
      {R"({"work_order":"w","message":"m","command":"c","Command":"x"})",
       &not_implemented_details_field_id<json::TextSource>,
       {{K::field, 1}, {K::field, 2}, {K::field, 0}, {K::other, 0}, {K::end, 0}}},
      {R"({"cleanup":"c","found":"f"})",
       &staging_cleanup_details_field_id<json::TextSource>,
       {{K::field, 4}, {K::field, 3}, {K::end, 0}}},
      {R"({"version":"v","entr\u0079":"e"})",
       &owner_entry_details_field_id<json::TextSource>,
       {{K::field, 1}, {K::field, 0}, {K::end, 0}}},
      {"{}", &command_reason_details_field_id<json::TextSource>, {{K::end, 0}}},
  };
  for (const auto& c : cases) {
    json::TextReader reader(c.text);
    json::TextSource src(reader);
    // begin("map") consumes the opening brace, so the first call in each case passes first as
    // true.
    ASSERT_TRUE(src.begin("map").has_value());
    for (std::size_t i = 0; i < c.keys.size(); ++i) {
      auto key = c.identify(src, i == 0);
      ASSERT_TRUE(key.has_value()) << c.text << ": " << key.error().display();
      EXPECT_EQ(key->kind, c.keys[i].kind) << c.text << " key " << i;
      EXPECT_EQ(key->index, c.keys[i].index) << c.text << " key " << i;
      // The recogniser leaves the colon and the value unread. skip consumes them, so the next call
      // starts after a value; even the nested {"id":2} is skipped, never recognised.
      if (key->kind != K::end) {
        ASSERT_TRUE(src.skip().has_value());
      }
    }
    // After end, the closing brace must still be the next character of the input.
    EXPECT_EQ(reader.peek(), '}') << "the closing brace is left to the caller";
  }
}

// One well-formed key and its value are read first; the second call then meets each fault. The
// faults are a missing comma, a key that is not a string, a trailing comma and the end of input.
// Each error passes through with the reader's position, where columns count from 1 at the opening
// brace, so column 11 is the character just after the comma in the second case.
TEST(CoreErrorDetailsKeys, FailOnlyWithSyntaxErrors) {
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {R"({"id":"1" "entity":"e"})", "expected `,` or `}` at line 1 column 11"},
      {R"({"id":"1",5:"e"})", "key must be a string at line 1 column 11"},
      {R"({"id":"1",})", "trailing comma at line 1 column 11"},
      {R"({"id":"1",)", "EOF while parsing a value at line 1 column 10"},
  };
  for (const auto& c : cases) {
    json::TextReader reader(c.text);
    json::TextSource src(reader);
    ASSERT_TRUE(src.begin("map").has_value());
    ASSERT_TRUE(not_found_details_field_id(src, true).has_value());
    ASSERT_TRUE(src.skip().has_value());
    auto key = not_found_details_field_id(src, false);
    ASSERT_FALSE(key.has_value()) << c.text;
    EXPECT_EQ(key.error().display(), c.message);
  }
}

}  // namespace
}  // namespace launcher_core::protocol
