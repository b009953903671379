/*
 * Tests how a launch contract becomes a client command line. launch_argv_render returns either the
 * argv as a vector of strings or an ArgvRefusal carrying a message, so each test reads one side of
 * the variant. The tests cover caller arguments that collide with inputs the supervisor owns, the
 * exact order of a rendered argv for both contracts, contracts edited to break their own rules,
 * and the per-game lookup with its instance limits.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "game_client/launch_contract.hpp"

namespace launcher_core::game_client {
namespace {

using Args = std::vector<std::string>;

// Fixes the platform, data root and channel, then turns the variant into one string: the refusal
// message, or "accepted" when an argv came back. That lets every table row compare against a
// single expected string.
std::string refusal_of(const LaunchContract& contract, const Args& client_args) {
  auto rendered = launch_argv_render(contract, ClientPlatform::other, "/data/home", "live", client_args);
  auto* refused = std::get_if<ArgvRefusal>(&rendered);
  return refused ? refused->message : std::string("accepted");
}

// Per the table, -Duser.home is matched as a prefix, so "-Duser.homeX" is refused while
// "-Duser.hom" passes. The session switch is refused only with one or two dashes and exact case,
// bare or followed by "=". Any argument containing "data-dir" is refused as invented, but the
// user.home rule is checked before that one. With several arguments, the first offender decides
// the message: "--sessionfile" wins over the later "-Duser.home=x".
TEST(LaunchArgv, CallerArgumentsThatTakeOverSupervisorInputsAreRefusedByTheFirstOffender) {
  const std::string home = "refused caller-supplied -Duser.home: the data root is supervisor-owned";
  const std::string session = "refused session override: session-file selection is supervisor-owned; omit it";
  const struct {
    Args args;
    std::string expected;
  } cases[] = {
      {{"-Duser.home=C:\\x"}, home},
      {{"-Duser.homeX"}, home},
      {{"-Duser.hom"}, "accepted"},
      {{"--data-dir=x"}, "refused invented switch '--data-dir=x': clients reject unknown options"},
      {{"-Ddata-dir"}, "refused invented switch '-Ddata-dir': clients reject unknown options"},
      {{"my-data-dir"}, "refused invented switch 'my-data-dir': clients reject unknown options"},
      {{"-Duser.home=data-dir"}, home},
      {{"--sessionfile"}, session},
      {{"-sessionfile"}, session},
      {{"--sessionfile=C:\\x"}, session},
      {{"-sessionfile="}, session},
      {{"--sessionfileX"}, "accepted"},
      {{"---sessionfile"}, "accepted"},
      {{"sessionfile=x"}, "accepted"},
      {{"--SessionFile"}, "accepted"},
      {{"--fps=60", "--sessionfile", "-Duser.home=x"}, session},
  };
  for (const auto& c : cases) {
    // Each row is labelled by its first argument. The three-argument row therefore shows up as
    // "--fps=60".
    SCOPED_TRACE(c.args.front());
    EXPECT_EQ(refusal_of(tamsel_contract(), c.args), c.expected);
  }
}

// The expected order is the contract's JVM options, then the channel property, the data root flag,
// the main class, and last the caller's arguments untouched. For quon on macOS an extra
// java.desktop add-opens appears before the java.base one. The expected quon argv has no channel
// property.
TEST(LaunchArgv, RendersOptionsChannelDataRootMainClassThenCallerArguments) {
  auto tamsel = launch_argv_render(tamsel_contract(), ClientPlatform::other, "/r/home", "beta", {"--debug"});
  const Args expected_tamsel = {"-XX:+DisableAttachMechanism",
                                "-XX:MaxRAMPercentage=25.0",
                                "-Xss2m",
                                "-XX:CompileThreshold=1500",
                                "-XX:+UseG1GC",
                                "-XX:+UseStringDeduplication",
                                "-XX:+ExitOnOutOfMemoryError",
                                "--add-opens=java.base/java.lang=ALL-UNNAMED",
                                "-Dopenplay.channel=beta",
                                "-Duser.home=/r/home",
                                "net.openplay.client.OpenPlay",
                                "--debug"};
  // std::get throws if a refusal came back, so an unexpected refusal fails the test with an
  // exception rather than a mismatch.
  EXPECT_EQ(std::get<Args>(tamsel), expected_tamsel);

  auto quon = launch_argv_render(quon_contract(), ClientPlatform::macos, "/r/home", "live", {});
  const Args expected_quon = {"-XX:+DisableAttachMechanism",
                              "-Xmx768m",
                              "-Xss2m",
                              "-XX:CompileThreshold=1500",
                              "--add-opens=java.desktop/com.apple.eawt=ALL-UNNAMED",
                              "--add-opens=java.base/java.lang=ALL-UNNAMED",
                              "-Duser.home=/r/home",
                              "net.openplay.client.OpenPlay"};
  EXPECT_EQ(std::get<Args>(quon), expected_quon);
}

// Each case edits a copy of a valid contract. "-Duser.Home" differs from the contracted flag only
// in case and is still refused. Renaming a JVM array to a server array is refused by name.
TEST(LaunchArgv, ContractsThatBreakTheirOwnRulesAreRefused) {
  LaunchContract flag = tamsel_contract();
  flag.data_root_flag = "-Duser.Home";
  EXPECT_EQ(refusal_of(flag, {}), "unsupported data-root mechanism '-Duser.Home': only -Duser.home is contracted");
  LaunchContract array = quon_contract();
  array.jvm_arrays[0].name = "serverJvmArguments";
  EXPECT_EQ(refusal_of(array, {}), "refused JVM array 'serverJvmArguments': only client arrays may launch the client");
}

// Lookup is case-sensitive: "Tamsel" finds nothing. quon is capped at one instance, and tamsel has
// no cap at all rather than a large one.
TEST(LaunchContracts, KnownGamesOnlyWithTheirLimits) {
  EXPECT_EQ(contract_for_game("quon")->max_instances, 1u);
  EXPECT_FALSE(contract_for_game("tamsel")->max_instances.has_value());
  EXPECT_FALSE(contract_for_game("Tamsel").has_value());
  // These counts pin the contract tables, so any edit to their paths or options has to update this
  // test as well.
  EXPECT_EQ(tamsel_contract().source_paths.size(), 4u);
  EXPECT_EQ(quon_contract().source_paths.size(), 3u);
  EXPECT_EQ(tamsel_contract().jvm_arrays[1].options.size(), 9u);
  EXPECT_NE(tamsel_contract().source_commit, quon_contract().source_commit);
}

}  // namespace
}  // namespace launcher_core::game_client
