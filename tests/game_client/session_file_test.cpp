/*
 * Tests session_file_check, which returns a refusal message or nothing for a --sessionfile path
 * judged against the supervisor's data root. Windows rules and POSIX rules are each driven by a
 * table. Helpers turn the result into "accepted" or rebuild the full expected refusal text.
 */
#include "game_client/session_file.hpp"

#include <gtest/gtest.h>

#include <string>

namespace launcher_core::game_client {
namespace {

std::string outcome(const char* session, const char* root, PathRules rules) {
  auto refused = session_file_check(session, root, rules);
  return refused ? *refused : std::string("accepted");
}

// Every session refusal quotes the session path, gives a reason, and ends with a hint naming the
// root. Building it here keeps the table rows down to the reason alone.
std::string reason(const char* session, const char* root, const char* why) {
  return std::string("refused --sessionfile='") + session + "': " + why +
         " (omit it, or use an absolute path inside '" + root + "')";
}

// On Windows, drive letters and UNC server and share names compare case-insensitively, and '/' and
// '\' both work. Components below the volume compare case-sensitively, so "data" is outside
// "Data". ".." is applied before bounding: "C:\root\sub\..\..\x" becomes C:\x, which is outside
// the root, while climbing past the drive is its own error. A session path that is an ancestor of
// the root escapes above it. Trailing separators and "." components reduce to the root itself,
// which is accepted. A bare "C:\" is refused. The session path is checked before the root's own
// absoluteness, which is why ("x", "rel") reports the session path.
TEST(SessionFile, WindowsRules) {
  const struct {
    const char* session;
    const char* root;
    std::string expected;
  } cases[] = {
      {"D:\\Data\\s", "d:\\Data", "accepted"},
      {"C:\\data\\s", "C:\\Data", reason("C:\\data\\s", "C:\\Data", "outside the data root")},
      {"\\\\SRV\\Share\\x", "//srv/share", "accepted"},
      {"\\\\srv\\other\\x", "//srv/share",
       reason("\\\\srv\\other\\x", "//srv/share", "different volume/share than the data root")},
      {"C:\\x", "//srv/share", reason("C:\\x", "//srv/share", "different volume/share than the data root")},
      {"C:\\root\\..\\..\\x", "C:\\root",
       reason("C:\\root\\..\\..\\x", "C:\\root", "escapes above the filesystem root")},
      {"C:\\a", "C:\\a\\b", reason("C:\\a", "C:\\a\\b", "escapes above the data root")},
      {"C:\\root\\sub\\..\\..\\x", "C:\\root", reason("C:\\root\\sub\\..\\..\\x", "C:\\root", "outside the data root")},
      {"C:\\root\\", "C:\\root", "accepted"},
      {"C:\\root\\.\\.", "C:\\root", "accepted"},
      {"C:\\", "C:\\root", reason("C:\\", "C:\\root", "not an absolute Windows path: 'C:\\'")},
      {"\\\\?\\C:\\x", "C:\\root",
       reason("\\\\?\\C:\\x", "C:\\root", "unsupported device/verbatim prefix in '\\\\?\\C:\\x'")},
      {"//./pipe/x", "C:\\root",
       reason("//./pipe/x", "C:\\root", "unsupported device/verbatim prefix in '//./pipe/x'")},
      {"\\\\server", "C:\\root", reason("\\\\server", "C:\\root", "UNC path needs server and share: '\\\\server'")},
      {"\\\\server\\\\share", "C:\\root",
       reason("\\\\server\\\\share", "C:\\root", "UNC path needs server and share: '\\\\server\\\\share'")},
      {"C:\\x", "rel", "supervisor data root 'rel' is not absolute; cannot bound --sessionfile"},
      {"x", "rel", reason("x", "rel", "not an absolute Windows path: 'x'")},
      {"", "C:\\root", reason("", "C:\\root", "empty path")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.session);
    EXPECT_EQ(outcome(c.session, c.root, PathRules::windows), c.expected);
  }
}

// On POSIX, a path equal to the data root is accepted. A relative path is refused because it would
// resolve against the shared working directory. Four ".." steps from /home/u/root climb past "/".
TEST(SessionFile, PosixRules) {
  const struct {
    const char* session;
    const char* root;
    std::string expected;
  } cases[] = {
      {"/home/u/root/./s", "/home/u/root", "accepted"},
      {"/home/u/root", "/home/u/root", "accepted"},
      {"home/u/root/s", "/home/u/root",
       reason("home/u/root/s", "/home/u/root",
              "not an absolute path; relative session files resolve against the shared CWD")},
      {"/home/u/other/s", "/home/u/root", reason("/home/u/other/s", "/home/u/root", "outside the data root")},
      {"/home/u/root/../../../../x", "/home/u/root",
       reason("/home/u/root/../../../../x", "/home/u/root", "escapes above the filesystem root")},
      {"/s", "relative", "supervisor data root 'relative' is not absolute; cannot bound --sessionfile"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.session);
    EXPECT_EQ(outcome(c.session, c.root, PathRules::posix), c.expected);
  }
}

}  // namespace
}  // namespace launcher_core::game_client
