// The readers of the game manifest's records, each in the text setting
// (stored manifests, the release tooling) and in the value setting (the
// verification path): forms, defaults, conversions and the exact messages.
#include <gtest/gtest.h>

#include "catalog/game_manifest.hpp"

namespace catalog_test {
namespace {

namespace c = launcher_core::catalog;
namespace j = launcher_core::json;

// Each record names one pair of readers: a text reader and a value reader.
enum class Record { manifest, news, key, bundle, artifact, diff, os, arch };

// "ok", or the failure's message (without a text position).
template <class T>
std::string shown(const j::Result<T>& r) {
  // Uses the message rather than the display text, so text failures compare equal to value
  // failures, which have no position.
  return r ? std::string("ok") : r.error().message;
}

// Reads the whole `text` as the record with its text reader.
std::string read_text(Record record, const std::string& text) {
  // Every record but the manifest is read from one TextReader and then checked with `finish`, so
  // text after the record is refused. The manifest reader takes the whole text itself.
  j::TextReader reader(text);
  // The record's own failure comes first; only a record that read is checked for trailing text.
  auto whole = [&](auto result) -> std::string {
    if (!result) return result.error().message;
    if (auto end = reader.finish(); !end) return end.error().message;
    return "ok";
  };
  switch (record) {
    case Record::manifest:
      return shown(c::parse_game_manifest_json(text));
    case Record::news:
      return whole(c::deserialize_manifest_news_json(reader));
    case Record::key:
      return whole(c::deserialize_news_signing_key(reader));
    case Record::bundle:
      return whole(c::deserialize_platform_bundle_json(reader));
    case Record::artifact:
      return whole(c::deserialize_artifact_json(reader));
    case Record::diff:
      return whole(c::deserialize_artifact_diff_json(reader));
    case Record::os:
      return whole(c::deserialize_os_name_json(reader));
    case Record::arch:
      return whole(c::deserialize_arch_name_json(reader));
  }
  // Reached only by a value outside the enumerators.
  return "no reader";
}

std::string read_value(Record record, const std::string& text) {
  // Text that is no JSON value never reaches a value reader: the parser's
  // refusal is the outcome.
  auto parsed = j::from_text<j::Value>(text);
  // Text that is no JSON is refused by the parser. This is also why the 13-element array gives a
  // length failure here but "trailing characters" in the text setting, where the reader stops
  // after 12 elements.
  if (!parsed) return parsed.error().message;
  j::Value value = std::move(*parsed);
  switch (record) {
    case Record::manifest:
      return shown(c::deserialize_game_manifest_value(std::move(value)));
    case Record::news:
      return shown(c::deserialize_manifest_news_value(std::move(value)));
    case Record::key:
      return shown(c::deserialize_news_signing_key_value(std::move(value)));
    case Record::bundle:
      return shown(c::deserialize_platform_bundle_value(std::move(value)));
    case Record::artifact:
      return shown(c::deserialize_artifact_value(std::move(value)));
    case Record::diff:
      return shown(c::deserialize_artifact_diff_value(std::move(value)));
    case Record::os:
      return shown(c::deserialize_os_name_value(std::move(value)));
    case Record::arch:
      return shown(c::deserialize_arch_name_value(std::move(value)));
  }
  return "no reader";
}

// A manifest with its required fields only, and `extra` members after
// them (or in place of `news`, which it ends with).
std::string manifest_with(const std::string& extra, bool with_news = true) {
  // The manifest ends with `news`. With `with_news` false, `extra` may supply its own news member.
  // Adding a member that is already there, such as "game", gives a duplicate.
  std::string text =
      R"({"schema":1,"purpose":"game-manifest","game":"g","channel":"c","flavor":"public","release_sequence":1,)"
      R"("not_after":2,"key_id":"k")";
  if (with_news) text += R"(,"news":{"feed_url":"f"})";
  if (!extra.empty()) text += "," + extra;
  return text + "}";
}

// `document` with the value of its member `key` written as `json` instead.
std::string with_member(std::string document, const std::string& key, const std::string& json) {
  // Replaces the first occurrence's value up to the next ',' or '}', so only scalar values can be
  // replaced: "release_sequence":1 becomes "release_sequence":-1.
  const std::string name = "\"" + key + "\":";
  const auto start = document.find(name) + name.size();
  const auto end = document.find_first_of(",}", start);
  return document.replace(start, end - start, json);
}

// The fields appear in order, and their positions are the field ids: schema is 0 and platforms is
// 11.
const char* const kManifestNames =
    "one of `schema`, `purpose`, `game`, `channel`, `flavor`, `release_sequence`, `max_instances`, `rollout`, "
    "`not_after`, `key_id`, `news`, `platforms`";
const char* const kBundleNames = "one of `os`, `arch`, `main_class`, `jvm_args`, `artifacts`, `runtime`";

TEST(ManifestRecords, BothSettingsReadAndRefuseAsTheRulesSay) {
  // The runtime record in its five-element array form.
  const std::string runtime = R"(["17.0.9","u","s",1,[]])";
  const std::string bundle_core = R"("os":"linux","arch":"x86_64","main_class":"m","runtime":)" + runtime;
  // The manifest's first 11 fields in field order, leaving off platforms; cutting the closing
  // bracket and adding ",[]]" gives the full 12.
  const std::string array11 = R"([1,"game-manifest","g","c","public",1,null,1.0,2,"k",{"feed_url":"f"}])";
  const struct {
    const char* name;
    Record record;
    std::string text;
    std::string text_outcome;
    // A repeated member is refused in the text setting, but the value setting reads it and keeps
    // the later value. An unknown member is reported before a missing one, and member names are
    // case-sensitive. The readers do not check the rollout range, so 2 and -0.5 read.
    std::string value_outcome;  // empty: as in the text setting
  } cases[] = {
      {"the required fields only", Record::manifest, manifest_with(""), "ok", ""},
      {"no news", Record::manifest, manifest_with("", false), "missing field `news`", ""},
      {"max_instances null", Record::manifest, manifest_with(R"("max_instances":null)"), "ok", ""},
      {"max_instances -1", Record::manifest, manifest_with(R"("max_instances":-1)"),
       "invalid value: integer `-1`, expected u32", ""},
      {"max_instances beyond 32 bits", Record::manifest, manifest_with(R"("max_instances":4294967296)"),
       "invalid value: integer `4294967296`, expected u32", ""},
      {"max_instances 1.0", Record::manifest, manifest_with(R"("max_instances":1.0)"),
       "invalid type: floating point `1.0`, expected u32", ""},
      {"rollout 2", Record::manifest, manifest_with(R"("rollout":2)"), "ok", ""},
      {"rollout -0.5", Record::manifest, manifest_with(R"("rollout":-0.5)"), "ok", ""},
      {"rollout null", Record::manifest, manifest_with(R"("rollout":null)"), "invalid type: null, expected f64", ""},
      {"release_sequence -1", Record::manifest, with_member(manifest_with(""), "release_sequence", "-1"),
       "invalid value: integer `-1`, expected u64", ""},
      {"not_after 1e9", Record::manifest, with_member(manifest_with(""), "not_after", "1e9"),
       "invalid type: floating point `1000000000.0`, expected u64", ""},
      {"news null", Record::manifest, manifest_with(R"("news":null)", false),
       "invalid type: null, expected struct ManifestNews", ""},
      {"platforms null", Record::manifest, manifest_with(R"("platforms":null)"),
       "invalid type: null, expected a sequence", ""},
      {"neither schema nor news", Record::manifest, R"({"purpose":"p"})", "missing field `schema`", ""},
      {"an unknown key and a missing field", Record::manifest, R"({"colour":1})",
       std::string("unknown field `colour`, expected ") + kManifestNames, ""},
      {"a bundle member at the top", Record::manifest, manifest_with(R"("os":"linux")"),
       std::string("unknown field `os`, expected ") + kManifestNames, ""},
      {"a key in another case", Record::manifest, manifest_with(R"("Schema":1)"),
       std::string("unknown field `Schema`, expected ") + kManifestNames, ""},
      {"a repeated game", Record::manifest, manifest_with(R"("game":"h")"), "duplicate field `game`", "ok"},
      {"the array form of 12", Record::manifest, array11.substr(0, array11.size() - 1) + ",[]]", "ok", ""},
      {"the array form of 11", Record::manifest, array11, "ok", ""},
      {"the array form of 6", Record::manifest, R"([1,"game-manifest","g","c","public",1])",
       "invalid length 8, expected struct GameManifest with 12 elements", ""},
      {"the array form of 9", Record::manifest, R"([1,"game-manifest","g","c","public",1,null,1.0,2])",
       "invalid length 9, expected struct GameManifest with 12 elements", ""},
      {"the array form of 5", Record::manifest, R"([1,"game-manifest","g","c","public"])",
       "invalid length 5, expected struct GameManifest with 12 elements", ""},
      {"the array form of 13", Record::manifest, array11.substr(0, array11.size() - 1) + ",[],0]",
       "trailing characters", "invalid length 13, expected fewer elements in array"},
      {"trailing whitespace", Record::manifest, manifest_with("") + " \r\n\t", "ok", ""},
      {"a trailing character", Record::manifest, manifest_with("") + " x", "trailing characters", ""},
      {"news without an epoch", Record::news, R"({"feed_url":"f"})", "ok", ""},
      {"a repeated null signing key", Record::news, R"({"feed_url":"f","signing_key":null,"signing_key":null})",
       "duplicate field `signing_key`", "ok"},
      {"news as an array of 1", Record::news, R"(["f"])", "ok", ""},
      {"news as an empty array", Record::news, R"([])",
       "invalid length 0, expected struct ManifestNews with 3 elements", ""},
      {"a key as an array of 1", Record::key, R"(["k"])",
       "invalid length 1, expected struct NewsSigningKey with 2 elements", ""},
      {"an empty key", Record::key, "{}", "missing field `key_id`", ""},
      {"a key with another member", Record::key, R"({"key_id":"k","public":"p"})",
       "unknown field `public`, expected `key_id` or `public_key_hex`", ""},
      {"a bundle with its required fields", Record::bundle, "{" + bundle_core + "}", "ok", ""},
      {"a bundle with a diff member", Record::bundle, "{" + bundle_core + R"(,"format":"x"})",
       std::string("unknown field `format`, expected ") + kBundleNames, ""},
      {"a bundle with two os keys", Record::bundle, "{" + bundle_core + R"(,"os":"macos"})", "duplicate field `os`",
       "ok"},
      {"jvm_args null", Record::bundle, "{" + bundle_core + R"(,"jvm_args":null})",
       "invalid type: null, expected a sequence", ""},
      {"a bundle array of 6", Record::bundle, R"(["linux","x86_64","m",[],[],)" + runtime + "]", "ok", ""},
      {"a bundle array of 3", Record::bundle, R"(["linux","x86_64","m"])",
       "invalid length 5, expected struct PlatformBundle with 6 elements", ""},
      {"a bundle array of 5", Record::bundle, R"(["linux","x86_64","m",[],[]])",
       "invalid length 5, expected struct PlatformBundle with 6 elements", ""},
      {"a bundle array of 7", Record::bundle, R"(["linux","x86_64","m",[],[],)" + runtime + ",1]",
       "trailing characters", "invalid length 7, expected fewer elements in array"},
      {"an os in capitals", Record::bundle,
       R"({"os":"Linux","arch":"x86_64","main_class":"m","runtime":)" + runtime + "}",
       "unknown variant `Linux`, expected one of `windows`, `linux`, `macos`", ""},
      {"an os with a blank", Record::os, R"(" linux")",
       "unknown variant ` linux`, expected one of `windows`, `linux`, `macos`", ""},
      {"an os as a one-member object", Record::os, R"({"linux":null})", "ok", ""},
      {"an arch of another name", Record::arch, R"("arm64")", "unknown variant `arm64`, expected `x86_64` or `aarch64`",
       ""},
      {"an artifact with its required fields", Record::artifact, R"({"name":"n","url":"u","sha256":"s","size":1})",
       "ok", ""},
      {"the largest size", Record::artifact, R"({"name":"n","url":"u","sha256":"s","size":18446744073709551615})", "ok",
       ""},
      {"a size beyond 64 bits", Record::artifact, R"({"name":"n","url":"u","sha256":"s","size":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64", ""},
      {"a size with a zero fraction", Record::artifact, R"({"name":"n","url":"u","sha256":"s","size":1.0})",
       "invalid type: floating point `1.0`, expected u64", ""},
      {"a negative size", Record::artifact, R"({"name":"n","url":"u","sha256":"s","size":-1})",
       "invalid value: integer `-1`, expected u64", ""},
      {"a size as text", Record::artifact, R"({"name":"n","url":"u","sha256":"s","size":"1"})",
       "invalid type: string \"1\", expected u64", ""},
      {"an artifact missing name and size", Record::artifact, R"({"url":"u","sha256":"s"})", "missing field `name`",
       ""},
      {"an artifact array of 4", Record::artifact, R"(["n","u","s",1])", "ok", ""},
      {"a diff without format", Record::diff,
       R"({"name":"n","from":"f","from_hash":"h","url":"u","sha256":"s","size":1})", "ok", ""},
      {"a diff array of 1", Record::diff, R"(["n"])", "invalid length 2, expected struct ArtifactDiff with 7 elements",
       ""},
      {"a diff array of 6", Record::diff, R"(["n","x","f","h","u","s"])",
       "invalid length 6, expected struct ArtifactDiff with 7 elements", ""},
  };
  // Both settings read the same text, and a case's value outcome falls back to its text outcome.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(read_text(k.record, k.text), k.text_outcome);
    EXPECT_EQ(read_value(k.record, k.text), k.value_outcome.empty() ? k.text_outcome : k.value_outcome);
  }
}

// The defaults are: no max_instances, a rollout of 1.0, no platforms, and news with epoch 0 and no
// signing key.
TEST(ManifestRecords, DefaultsAndTheLaterOfTwoValues) {
  auto manifest = c::parse_game_manifest_json(manifest_with(""));
  ASSERT_TRUE(manifest.has_value());
  EXPECT_FALSE(manifest->max_instances.has_value());
  EXPECT_EQ(manifest->rollout, 1.0);
  EXPECT_TRUE(manifest->platforms.empty());
  EXPECT_EQ(manifest->news, (c::ManifestNews{"f", 0, std::nullopt}));

  auto repeated = c::deserialize_game_manifest_value(*j::from_text<j::Value>(manifest_with(R"("game":"h")")));
  ASSERT_TRUE(repeated.has_value());
  EXPECT_EQ(repeated->game, "h");

  auto diff = c::deserialize_artifact_diff_value(
      *j::from_text<j::Value>(R"({"name":"n","from":"f","from_hash":"h","url":"u","sha256":"s","size":1})"));
  ASSERT_TRUE(diff.has_value());
  // A diff without `format` gets the default, but an explicit "" in the array form is kept, so the
  // default applies only to an absent member.
  EXPECT_EQ(diff->format, "file-by-file-v1");
  auto empty_format = c::deserialize_artifact_diff_value(*j::from_text<j::Value>(R"(["n","","f","h","u","s",1])"));
  ASSERT_TRUE(empty_format.has_value());
  EXPECT_EQ(empty_format->format, "");

  // The array of four gives the artifact's last three fields their defaults: false, none and
  // empty.
  auto artifact = c::deserialize_artifact_value(*j::from_text<j::Value>(R"(["n","u","s",1])"));
  ASSERT_TRUE(artifact.has_value());
  EXPECT_EQ(*artifact, (c::Artifact{"n", "u", "s", 1, false, std::nullopt, {}}));
}

TEST(ManifestRecords, TextFailuresCarryTheirPlace) {
  EXPECT_EQ(c::parse_game_manifest_json(manifest_with("") + "\n x").error().display(),
            "trailing characters at line 2 column 2");
  j::TextReader reader(R"({"key_id":"k","key_id":"l"})");
  EXPECT_EQ(c::deserialize_news_signing_key(reader).error().display(), "duplicate field `key_id` at line 1 column 22");
}

// The field ids are positions in each record's field list. An unknown name gets the same message
// the readers give for an unknown member.
TEST(ManifestRecords, FieldIdsAndTheWrittenNewsKey) {
  EXPECT_EQ(c::game_manifest_field_id("schema"), 0u);
  EXPECT_EQ(c::game_manifest_field_id("platforms"), 11u);
  EXPECT_EQ(c::game_manifest_field_id("os").error().message,
            std::string("unknown field `os`, expected ") + kManifestNames);
  EXPECT_EQ(c::platform_bundle_field_id("runtime"), 5u);
  EXPECT_EQ(c::artifact_field_id("diffs"), 6u);
  EXPECT_EQ(c::artifact_diff_field_id("from_hash"), 3u);
  EXPECT_EQ(c::artifact_diff_field_id("From").error().message,
            "unknown field `From`, expected one of `name`, `format`, `from`, `from_hash`, `url`, `sha256`, `size`");

  std::string out;
  j::TextWriter writer(out);
  writer.begin_object();
  c::news_signing_key_write_json(writer, "signing_key", std::nullopt);
  // An absent key is written as null, and the quote in the key id is escaped.
  c::news_signing_key_write_json(writer, "next", c::NewsSigningKey{"k\"1", "ab"});
  writer.end_object();
  EXPECT_EQ(out, R"({"signing_key":null,"next":{"key_id":"k\"1","public_key_hex":"ab"}})");

  // The optional reader reads null as an empty key, not as a failure.
  j::TextReader reader("null");
  auto absent = c::deserialize_option_news_signing_key(reader);
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->has_value());
}

}  // namespace
}  // namespace catalog_test
