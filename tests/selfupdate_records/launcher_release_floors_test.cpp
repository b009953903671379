// The launcher release floors of a data root: read bounded, never through a
// link, refused when they are no floors record; written durably and read
// back as written.
#include "selfupdate_records/launcher_release_floors.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "selfupdate_records/store_test_support.hpp"
#include "support/io_outcome.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace sr = launcher_core::selfupdate_records;
using selfupdate_test::posix;
using selfupdate_test::put_text;

class ReleaseFloors : public ::testing::Test {
 protected:
  // Each call builds the layout from the fresh temporary root, so the reader and the writer
  // resolve the floors file inside that root only.
  [[nodiscard]] sr::SelfUpdateLayout layout() const { return sr::SelfUpdateLayout::of_root(root_.path()); }
  // The path the floors record is expected at; the cases write, link or plant a FIFO here directly
  // and bypass the writer.
  [[nodiscard]] std::string file() const { return root_ / "launcher-release-floors.json"; }

  // The floors read, shown as "none", "live=7 beta=3" or the failure with
  // the root as D.
  std::string read() {
    // The result has three outcomes: an error, an empty optional when there is no record, or a
    // record whose floors map channels to numbers.
    auto floors = sr::launcher_release_floors_read(posix(), layout());
    if (!floors) return tamctl_test::with_d(floors.error().display(), root_.path());
    if (!*floors) return "none";
    std::string shown;
    // Channels come out in key order: a file holding live 7 then beta 3 is shown as "beta=3
    // live=7".
    for (const auto& [channel, floor] : (*floors)->floors) {
      // The separator goes in only before the second and later entries, so a single channel shows
      // as "live=7" with no leading space.
      shown += (shown.empty() ? "" : " ") + channel + "=" + std::to_string(floor);
    }
    // An existing record with no channels shows as "empty", which keeps it apart from "none" for a
    // missing file.
    return shown.empty() ? "empty" : shown;
  }

  tamctl_test::TempDir root_;
};

TEST_F(ReleaseFloors, AreReadAsTheRecordTheyHoldOrRefused) {
  // One byte over kReleaseFloorsReadLimit, so the "more than the bound" case is refused on size
  // alone, even though the bytes are only spaces.
  const std::string big(sr::kReleaseFloorsReadLimit + 1, ' ');
  const struct {
    const char* what;
    std::function<void(const std::string&)> make;
    std::string read;
  } cases[] = {
      {"no file", [](const std::string&) {}, "none"},
      {"floors", [](const std::string& f) { put_text(f, R"({"schema":1,"floors":{"live":7,"beta":3}})"); },
       "beta=3 live=7"},
      {"no floors yet", [](const std::string& f) { put_text(f, R"({"schema":1,"floors":{}})"); }, "empty"},
      {"an unknown key beside them",
       [](const std::string& f) { put_text(f, R"({"schema":1,"floors":{"live":7},"note":"x"})"); }, "live=7"},
      {"another schema", [](const std::string& f) { put_text(f, R"({"schema":2,"floors":{"live":7}})"); },
       "io error: launcher release floors at D/launcher-release-floors.json have unsupported schema 2"},
      {"a floor that is no number", [](const std::string& f) { put_text(f, R"({"schema":1,"floors":{"live":-1}})"); },
       "io error: launcher release floors are malformed at D/launcher-release-floors.json: "},
      {"no record at all", [](const std::string& f) { put_text(f, "[1,"); },
       "io error: launcher release floors are malformed at D/launcher-release-floors.json: "},
      {"a link to floors",
       [&](const std::string& f) {
         // The link's target is a valid floors record, so a refusal can only come from the link
         // itself and not from its content.
         put_text(root_ / "elsewhere.json", R"({"schema":1,"floors":{"live":1}})");
         fs::create_symlink(root_ / "elsewhere.json", f);
       },
       "io error: launcher release floors read failed at D/launcher-release-floors.json: "},
      {"a FIFO", [](const std::string& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); },
       "io error: launcher release floors read failed at D/launcher-release-floors.json: "},
      {"more than the bound", [&](const std::string& f) { put_text(f, big); },
       "io error: launcher release floors read failed at D/launcher-release-floors.json: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the previous case's file, link or FIFO; std::filesystem::remove deletes a link
    // itself, not its target.
    fs::remove(file());
    c.make(file());
    const std::string got = read();
    // A refusal is checked up to the reader's or the system's own words.
    EXPECT_EQ(got.substr(0, c.read.size()), c.read);
    // Expectations that end in a space are prefixes only; "none", "empty" and the floors texts
    // must match in full.
    if (c.read.back() != ' ') {
      EXPECT_EQ(got, c.read);
    }
  }
}

// Both a channel missing from the record and a missing record give floor 0.
TEST_F(ReleaseFloors, AChannelWithoutAFloorHasNone) {
  put_text(file(), R"({"schema":1,"floors":{"live":7}})");
  const auto floors = sr::launcher_release_floors_read(posix(), layout());
  ASSERT_TRUE(floors);
  EXPECT_EQ(sr::launcher_release_floor(*floors, "live"), 7u);
  EXPECT_EQ(sr::launcher_release_floor(*floors, "beta"), 0u);
  EXPECT_EQ(sr::launcher_release_floor(std::nullopt, "live"), 0u);
}

TEST_F(ReleaseFloors, AreWrittenDurablyAndReadBackAsWritten) {
  // Channels are given as live then beta, yet the written JSON puts beta first, in key order.
  const sr::LauncherReleaseFloors floors{1, {{"live", 12}, {"beta", 4}}};
  ASSERT_TRUE(sr::launcher_release_floors_write(posix(), layout(), floors));
  EXPECT_EQ(tamctl_test::read_text(file()), R"({"schema":1,"floors":{"beta":4,"live":12}})");
  EXPECT_EQ(read(), "beta=4 live=12");
  // Replaced, never written through a link put in its place.
  put_text(root_ / "target.json", "kept");
  fs::remove(file());
  fs::create_symlink(root_ / "target.json", file());
  ASSERT_TRUE(sr::launcher_release_floors_write(posix(), layout(), {1, {{"live", 13}}}));
  // The link's target keeps its bytes, so the write replaced the link itself.
  EXPECT_EQ(tamctl_test::read_text(root_ / "target.json"), "kept");
  EXPECT_EQ(read(), "live=13");
  // Only the record and the target remain: no stage file is left behind, and the record is now a
  // plain file, since the reader refuses links.
  EXPECT_EQ(selfupdate_test::entries(root_.path()),
            (std::vector<std::string>{"launcher-release-floors.json", "target.json"}));
}

}  // namespace
