// How the owner's context builds the supervisor a launch runs on.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "api/command_context.hpp"
#include "platform/known_folders.hpp"
#include "supervision/supervisor.hpp"
#include "support/real_api_services.hpp"
#include "support/scoped_variable.hpp"
#include "support/temp_dir.hpp"

namespace launcher_core::api {
namespace {

using tamctl_test::ScopedVariable;

// Creates an owner context in dev mode over root with fresh owner state, then casts its supervisor
// to the real Supervisor to read client_home. EXPECT is used rather than ASSERT because gtest's
// fatal assertions need a void function, and this one returns a value.
std::optional<std::string> client_home_of(const std::string& root) {
  auto state = std::make_shared<owner::SharedOwnerState>(owner::OwnerState("epoch-1"));
  auto context =
      CommandContext::create(ContextConfig::for_owner(root, DevMode::dev, state, tamctl_test::real_api_services()));
  auto supervisor = context->supervisor_for();
  EXPECT_TRUE(supervisor);
  auto real = std::dynamic_pointer_cast<supervision::Supervisor>(*supervisor);
  EXPECT_TRUE(real);
  return real ? real->client_home : std::nullopt;
}

// The client is given HOME only when the root is exactly $XDG_DATA_HOME/tamsel-games-launcher. Any
// other root leaves client_home as nullopt.
TEST(LaunchWiring, OnlyTheDefaultDataRootLendsTheClientTheUsersHome) {
  tamctl_test::TempDir data_home;
  tamctl_test::TempDir elsewhere;
  const ScopedVariable xdg("XDG_DATA_HOME", data_home.path());
  const ScopedVariable home("HOME", "/home/player");
  EXPECT_EQ(client_home_of(data_home / "tamsel-games-launcher"), std::optional<std::string>("/home/player"));
  EXPECT_EQ(client_home_of(elsewhere.path()), std::nullopt);
}

// When HOME is unset, empty or relative, client_home falls back to the account's home from
// platform::account_home_dir.
TEST(LaunchWiring, WithoutHomeInTheEnvironmentTheUsersHomeComesFromThePasswordDatabase) {
  const auto account_home = platform::account_home_dir();
  ASSERT_TRUE(account_home);
  const struct {
    const char* label;
    std::optional<std::string> home;
  } cases[] = {{"unset", std::nullopt}, {"empty", ""}, {"relative", "player"}};
  for (const auto& c : cases) {
    tamctl_test::TempDir data_home;
    const ScopedVariable xdg("XDG_DATA_HOME", data_home.path());
    const ScopedVariable home("HOME", c.home);
    EXPECT_EQ(client_home_of(data_home / "tamsel-games-launcher"), account_home->string()) << c.label;
  }
}

}  // namespace
}  // namespace launcher_core::api
