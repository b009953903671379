// The Java runtime descriptor's rules: the version grammar, the runtime
// file-name grammar, the inventory and the comparison of inventories; and
// its readers and writer.
#include "catalog/runtime_descriptor.hpp"

#include <gtest/gtest.h>

#include "document_outcome.hpp"

namespace catalog_test {
namespace {

namespace c = launcher_core::catalog;
namespace j = launcher_core::json;

// Length is counted over the whole string, build included: "1.2.3+" plus 58 digits is 64
// characters and passes, plus 59 is 65 and fails on length.
TEST(RuntimeVersion, GrammarAndCore) {
  const Outcome grammar = malformed("runtime version must match MAJOR.MINOR.PATCH[+BUILD] with numeric fields");
  const Outcome length = malformed("runtime version must be 1..64 characters");
  const struct {
    std::string version;
    Outcome expected;
    std::string core;
  } cases[] = {
      {"17.0.9", passed(), "17.0.9"},
      {"17.0.9+9", passed(), "17.0.9"},
      {"017.00.09", passed(), "017.00.09"},
      {"1.2.3+" + std::string(58, '4'), passed(), "1.2.3"},
      {"1.2.3+" + std::string(59, '4'), length, ""},
      {"", length, ""},
      {"17.0", grammar, ""},
      {"17.0.9.1", grammar, ""},
      {"17..9", grammar, ""},
      {"v17.0.9", grammar, ""},
      {"17.0.9+", grammar, ""},
      {"17.0.9+b9", grammar, ""},
      {"17.0.9+9+1", grammar, ""},
      {"17.0.9-ea", grammar, ""},
      {".17.0.9", grammar, ""},
  };
  // The core is the version without its +BUILD suffix, with leading zeros kept as written, as
  // "017.00.09" shows.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.version);
    auto core = c::validate_runtime_version(k.version);
    EXPECT_EQ(outcome_of(core), k.expected);
    // The expected core is compared only when validation succeeds; failing cases carry an unused
    // empty one.
    if (core) {
      EXPECT_EQ(*core, k.core);
    }
  }
}

TEST(RuntimeFileName, Grammar) {
  // Every refusal is an unsafe-filename outcome with no field path and a message prefixed
  // "artifact name rejected: ".
  const auto rejected = [](std::string reason) {
    return Outcome{"unsafe-filename", "", "artifact name rejected: " + reason};
  };
  // name512 is exactly 3*128 + 125 + 3 = 512 bytes; one more 's' makes 513 while its last segment
  // is only 126, so that refusal comes from the total length alone.
  const std::string segment128(128, 's');
  // 3 segments of 128 bytes, one of 125, joined by 3 slashes: 512 bytes.
  const std::string name512 = segment128 + "/" + segment128 + "/" + segment128 + "/" + std::string(125, 's');
  // "lib/" plus 127 's' and ":x" has a 129-byte segment that also holds a colon, and the length
  // message wins, so segment length is tested before the colon.
  const struct {
    std::string name;
    Outcome expected;
  } cases[] = {
      {"lib/server/jvm.dll", passed()},
      {"legal/java.base/LICENSE", passed()},
      {"lib/a$b c.so", passed()},
      {"lib/\xC3\xA9t\xC3\xA9.txt", passed()},
      {"lib/+x", passed()},
      {name512, passed()},
      {name512 + "s", rejected("runtime file name exceeds 512 bytes")},
      {"", rejected("empty runtime file name")},
      {std::string("bin/ja\0va", 9), rejected("runtime file name contains NUL")},
      {"bin\\java", rejected("runtime file name contains backslash")},
      {"/bin/java", rejected("runtime file name is absolute")},
      {"C:bin", rejected("runtime file name carries a drive prefix")},
      {"./bin", rejected("runtime file name escapes its scope")},
      {"lib/../bin", rejected("runtime file name escapes its scope")},
      {"bin//java", rejected("runtime file name has an empty segment")},
      {"bin/", rejected("runtime file name has an empty segment")},
      {"lib/" + std::string(129, 's'), rejected("runtime file segment exceeds 128 bytes")},
      {"lib/" + std::string(127, 's') + ":x", rejected("runtime file segment exceeds 128 bytes")},
      {"lib/a:b", rejected("runtime file segment contains a colon")},
      {"lib/x ", rejected("runtime file segment has a hostile trailing dot/space")},
      {"lib/x.", rejected("runtime file segment has a hostile trailing dot/space")},
      {"lib/CON.txt", rejected("runtime file name uses a device name")},
      {"lib/con", rejected("runtime file name uses a device name")},
      {"lib/COM1.dll", rejected("runtime file name uses a device name")},
      {"lib/console", passed()},
      // The segments are tested one after another, all tests on each.
      {"ab:c/..", rejected("runtime file segment contains a colon")},
      {"a:b/..", rejected("runtime file name carries a drive prefix")},
      {"../a:b", rejected("runtime file name escapes its scope")},
  };
  // "lib/CON.txt" and "lib/con" are refused while "lib/console" passes, so device names match the
  // whole stem before any extension, in any case.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name.substr(0, 40));
    EXPECT_EQ(outcome_of(c::validate_runtime_file_name(k.name)), k.expected);
    // Every refused non-empty name carries the whole name given, not only the offending segment;
    // the empty name is skipped.
    if (!k.name.empty() && k.expected != passed()) {
      EXPECT_EQ(c::validate_runtime_file_name(k.name).error().get_if<c::CatalogError::UnsafeFilename>()->name, k.name);
    }
  }
}

// Each file gets a digest of 64 copies of one character and size 1; passing 'A' makes a digest in
// capitals.
c::RuntimeFile file(std::string name, char digest = 'a') { return {std::move(name), std::string(64, digest), 1}; }

// "a" and "A" collide on linux too, so duplicates are matched without case on every OS; windows
// takes "Bin/Java.exe" and "RELEASE", so its required files are matched without case as well.
TEST(RuntimeInventory, Rules) {
  const struct {
    const char* name;
    std::vector<c::RuntimeFile> files;
    c::OsName os;
    Outcome expected;
  } cases[] = {
      {"java and release for linux", {file("bin/java"), file("release")}, c::OsName::linux, passed()},
      {"java and release for macos", {file("release"), file("bin/java")}, c::OsName::macos, passed()},
      {"other cases for windows", {file("Bin/Java.exe"), file("RELEASE")}, c::OsName::windows, passed()},
      {"a size of 0 is fine", {{"bin/java", std::string(64, 'a'), 0}, file("release")}, c::OsName::linux, passed()},
      {"empty", {}, c::OsName::linux, malformed("runtime inventory must contain at least one file")},
      {"a bad name",
       {file("bin/java"), file("lib//x")},
       c::OsName::linux,
       {"unsafe-filename", "", "artifact name rejected: runtime file name has an empty segment"}},
      {"a digest in capitals",
       {file("bin/java"), file("release", 'A')},
       c::OsName::linux,
       {"bad-digest-syntax", "runtime.files[1].sha256",
        "field 'runtime.files[1].sha256' is not 64 lowercase hex characters"}},
      {"a digest of 63 characters",
       {{"bin/java", std::string(63, 'a'), 1}},
       c::OsName::linux,
       {"bad-digest-syntax", "runtime.files[0].sha256",
        "field 'runtime.files[0].sha256' is not 64 lowercase hex characters"}},
      {"one name in two cases",
       {file("bin/java.exe"), file("BIN/Java.exe")},
       c::OsName::windows,
       {"duplicate-artifact", "", "duplicate artifact name in platform scope"}},
      {"a duplicate before a later bad name",
       {file("a"), file("A"), file("b//c")},
       c::OsName::linux,
       {"duplicate-artifact", "", "duplicate artifact name in platform scope"}},
      {"lib before lib/modules",
       {file("lib"), file("lib/modules")},
       c::OsName::linux,
       {"ancestor-collision", "", "artifact collides with an ancestor path"}},
      {"lib and library",
       {file("lib"), file("library"), file("bin/java"), file("release")},
       c::OsName::linux,
       passed()},
      {"windows files for linux",
       {file("bin/java.exe"), file("release")},
       c::OsName::linux,
       malformed("runtime inventory lacks required file for linux")},
      {"linux files for macos without release",
       {file("bin/java")},
       c::OsName::macos,
       malformed("runtime inventory lacks required file for macos")},
      {"linux files for windows",
       {file("bin/java"), file("release")},
       c::OsName::windows,
       malformed("runtime inventory lacks required file for windows")},
  };
  // The duplicate at index 1 is reported before the bad name at index 2, so entries are checked in
  // order rather than names first; "lib" and "library" pass because an ancestor must be a whole
  // segment.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(outcome_of(c::validate_runtime_inventory(k.files, k.os)), k.expected);
  }
}

TEST(RuntimeInventory, AnAncestorIsNamedFirstWhereverItStands) {
  for (const auto& files : {std::vector<c::RuntimeFile>{file("lib/modules"), file("LIB")},
                            std::vector<c::RuntimeFile>{file("LIB"), file("lib/modules")}}) {
    // "lib/modules" and "LIB" collide whichever comes first, so the ancestor check ignores case.
    auto refused = c::validate_runtime_inventory(files, c::OsName::linux);
    ASSERT_FALSE(refused.has_value());
    // The error names the ancestor first, in the spelling given, whichever position it holds in
    // the list.
    EXPECT_EQ(refused.error(), c::CatalogError(c::CatalogError::AncestorCollision{"LIB", "lib/modules"}));
  }
}

// Equality is exact: order, name case, digest and size must all match, unlike the case-insensitive
// checks used in validation.
TEST(RuntimeInventory, EqualMeansSameEntriesInTheSameOrder) {
  const std::vector<c::RuntimeFile> a = {file("bin/java"), file("release")};
  const struct {
    const char* name;
    std::vector<c::RuntimeFile> b;
    bool equal;
  } cases[] = {
      {"the same", a, true},
      {"another order", {file("release"), file("bin/java")}, false},
      {"one more", {file("bin/java"), file("release"), file("x")}, false},
      {"one fewer", {file("bin/java")}, false},
      {"a name in another case", {file("BIN/java"), file("release")}, false},
      {"another digest", {file("bin/java", 'b'), file("release")}, false},
      {"another size", {{"bin/java", std::string(64, 'a'), 2}, file("release")}, false},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(c::runtime_files_equal(a, k.b), k.equal) << k.name;
  }
}

// Both the object form with named fields and the positional array form must decode to the same
// descriptor, through the streaming reader and through a parsed Value alike.
TEST(RuntimeDescriptorRecord, ReadsBothFormsAndWritesItsInventory) {
  const std::string object =
      R"({"version":"17.0.9","url":"u","sha256":"s","size":3,"files":[{"name":"bin/java","sha256":"d","size":0}]})";
  // Array order is version, url, sha256, size, files, and each file is [name, sha256, size].
  const std::string array = R"(["17.0.9","u","s",3,[["bin/java","d",0]]])";
  const c::RuntimeDescriptor expected{"17.0.9", "u", "s", 3, {{"bin/java", "d", 0}}};
  for (const std::string& text : {object, array}) {
    j::TextReader reader(text);
    auto read = c::runtime_descriptor_read_json_dev(reader);
    ASSERT_TRUE(read.has_value()) << read.error().display();
    EXPECT_EQ(*read, expected);
    auto value = c::runtime_descriptor_read_value(*j::from_text<j::Value>(text));
    ASSERT_TRUE(value.has_value()) << value.error().display();
    EXPECT_EQ(*value, expected);
  }
  std::string written;
  j::TextWriter out(written);
  // The file list is written in object form only, with the quote inside a digest escaped.
  c::runtime_file_list_write_json(out, {{"bin/java", "d\"q", 7}, {"release", "e", 0}});
  EXPECT_EQ(written, R"([{"name":"bin/java","sha256":"d\"q","size":7},{"name":"release","sha256":"e","size":0}])");
}

// Short arrays are refused with the expected element count, 1.0 is refused as floating point, -1
// as out of range, and the unknown-field message lists the five known fields in order.
TEST(RuntimeDescriptorRecord, RefusalsNameTheRecord) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {R"(["17.0.9","u","s",3])", "invalid length 4, expected struct RuntimeDescriptor with 5 elements"},
      {R"({"version":"v","url":"u","sha256":"s","size":1,"files":[["n","d"]]})",
       "invalid length 2, expected struct RuntimeFile with 3 elements"},
      {R"({"version":"v","url":"u","sha256":"s","size":1.0,"files":[]})",
       "invalid type: floating point `1.0`, expected u64"},
      {R"({"version":"v","url":"u","sha256":"s","size":-1,"files":[]})", "invalid value: integer `-1`, expected u64"},
      {R"({"version":"v","url":"u","sha256":"s","size":1,"files":[],"os":"linux"})",
       "unknown field `os`, expected one of `version`, `url`, `sha256`, `size`, `files`"},
      {R"({"version":"v","url":"u","sha256":"s","size":1})", "missing field `files`"},
  };
  for (const auto& k : cases) {
    auto read = c::runtime_descriptor_read_value(*j::from_text<j::Value>(k.text));
    ASSERT_FALSE(read.has_value()) << k.text;
    EXPECT_EQ(read.error().message, k.message) << k.text;
  }
  // Field ids follow the declared order from version at 0 to files at 4, and lookup is
  // case-sensitive.
  EXPECT_EQ(c::runtime_descriptor_field_id("files"), 4u);
  EXPECT_EQ(c::runtime_descriptor_field_id("Files").error().message,
            "unknown field `Files`, expected one of `version`, `url`, `sha256`, `size`, `files`");
}

}  // namespace
}  // namespace catalog_test
