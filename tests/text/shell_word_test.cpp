// Words for commands a user is told to run, checked against a real shell:
// what /bin/sh reads back is the word itself.
#include "text/shell_word.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/spawned_child.hpp"

namespace {

using launcher_core::text::shell_word;

TEST(ShellWord, AShellReadsBackTheWordItself) {
  const struct {
    std::string word;
    std::string written;
  } cases[] = {
      {"/tmp/tamctl-root", "/tmp/tamctl-root"},
      {"op-1_a.b,c:d=e@f%g+h", "op-1_a.b,c:d=e@f%g+h"},
      {"", "''"},
      {"/home/me/My Games", "'/home/me/My Games'"},
      {"it's", "'it'\\''s'"},
      {"$(reboot)", "'$(reboot)'"},
      {"a;b|c&d>e<f*g?h~i`j\\k\"l", "'a;b|c&d>e<f*g?h~i`j\\k\"l'"},
      {"line\nbreak\ttab", "'line\nbreak\ttab'"},
      {"-n", "-n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell_word(c.word), c.written) << c.word;
    EXPECT_EQ(tamctl_test::run_for_output({"/bin/sh", "-c", "printf '%s' " + shell_word(c.word)}), c.word) << c.word;
  }
}

}  // namespace
