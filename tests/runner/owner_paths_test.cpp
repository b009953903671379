// Paths sent to the owner, which runs in a working directory of its own.
#include "runner/owner_paths.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using launcher_core::protocol::CoreError;
using tamctl::runner::OwnerPaths;
using tamctl::runner::WorkingDirectory;

// The separator is added only where needed, so directory '/' with 'm.json' gives '/m.json' rather
// than a doubled slash; absolute paths pass through unchanged and an empty path stays empty.
TEST(OwnerPaths, RelativePathsAreJoinedToTheClientsDirectory) {
  const struct {
    std::string directory, path, sent;
  } cases[] = {
      {"/home/p", "m.json", "/home/p/m.json"},
      {"/home/p", "../x/m.json", "/home/p/../x/m.json"},  // not resolved: the owner opens it
      {"/home/p", "/abs/m.json", "/abs/m.json"},
      {"/", "m.json", "/m.json"},
      {"/home/p", "", ""},  // the owner refuses an empty path
  };
  for (const auto& c : cases) {
    const WorkingDirectory directory = c.directory;
    OwnerPaths paths(directory);
    EXPECT_EQ(paths(c.path), c.sent) << c.path;
    // The optional overload maps a present path the same way and an absent one to std::nullopt,
    // and none of these calls records a failure.
    EXPECT_EQ(paths(std::optional<std::string>(c.path)), c.sent) << c.path;
    EXPECT_EQ(paths(std::optional<std::string>()), std::nullopt);
    EXPECT_FALSE(paths.failure());
  }
}

TEST(OwnerPaths, AnUnknownDirectoryFailsOnlyForARelativePath) {
  // The working directory here holds the getcwd error instead of a path; an absolute path needs no
  // directory and still succeeds.
  const WorkingDirectory unknown = std::unexpected(std::string("getcwd: No such file or directory"));
  OwnerPaths paths(unknown);
  EXPECT_EQ(paths(std::string("/abs")), "/abs");
  EXPECT_FALSE(paths.failure());
  (void)paths(std::string("first"));
  (void)paths(std::string("second"));
  // Only the first relative path is kept in the failure: the later 'second' does not replace it,
  // and the message carries the getcwd text.
  ASSERT_TRUE(paths.failure());
  EXPECT_EQ(*paths.failure(), CoreError(CoreError::Io{"cannot send the relative path 'first' to the owner: the "
                                                      "working directory is unknown: getcwd: No such file or "
                                                      "directory"}));
}

}  // namespace
