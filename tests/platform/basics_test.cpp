#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "platform/clock.hpp"
#include "platform/environment.hpp"
#include "platform/host.hpp"
#include "platform/known_folders.hpp"
#include "platform/poll_until.hpp"
#include "platform/random.hpp"
#include "support/scoped_variable.hpp"

namespace {

TEST(Host, PresentsAsLinuxX86_64) {
  EXPECT_EQ(platform::host_os(), "linux");
  EXPECT_EQ(platform::host_arch(), "x86_64");
}

TEST(Uuid, VersionAndVariantBitsAreSet) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    auto id = platform::uuid_v4();
    EXPECT_EQ(id[6] >> 4, 4);
    EXPECT_EQ(id[8] & 0xc0, 0x80);
    auto text = platform::uuid_hyphenated(id);
    ASSERT_EQ(text.size(), 36u);
    EXPECT_EQ(text[14], '4');
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos);
    EXPECT_EQ(platform::uuid_simple(id).size(), 32u);
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 64u);
}

// The real environment is read at each call, never kept from an earlier
// one: a variable set later is seen, one removed is gone.
TEST(SystemEnvironment, ReadsTheProcessEnvironmentAtEachCall) {
  const platform::Environment& environment = platform::system_environment();
  const char* name = "TAMCTL_TEST_SYSTEM_ENVIRONMENT";
  auto holds = [&](const char* value) {
    const auto variables = environment.variables();
    return std::count(variables.begin(), variables.end(), platform::EnvironmentVariable{name, value});
  };
  {
    tamctl_test::ScopedVariable set(name, "a=b");
    EXPECT_EQ(environment.value(name), std::optional<std::string>("a=b"));
    EXPECT_EQ(platform::lookup_in(environment)(name), std::optional<std::string>("a=b"));
    EXPECT_EQ(holds("a=b"), 1);
    EXPECT_EQ(environment.value("TAMCTL_TEST_SYSTEM"), std::nullopt);  // a prefix names nothing
  }
  EXPECT_EQ(environment.value(name), std::nullopt);
  EXPECT_EQ(holds("a=b"), 0);
}

TEST(UserProfileDir, HomeFromTheEnvironmentElseThePasswordDatabase) {
  const struct {
    const char* label;
    std::optional<std::string> home;     // $HOME, unset when none
    std::optional<std::string> account;  // the password database's home
    std::optional<std::string> expected;
  } cases[] = {
      {"an absolute $HOME wins", "/home/ann", "/var/lib/ann", "/home/ann"},
      {"no $HOME", std::nullopt, "/var/lib/ann", "/var/lib/ann"},
      {"an empty $HOME", "", "/var/lib/ann", "/var/lib/ann"},
      {"a relative $HOME is not resolved", "ann", "/var/lib/ann", "/var/lib/ann"},
      {"neither", std::nullopt, std::nullopt, std::nullopt},
      {"a relative account home", "", "var/lib/ann", std::nullopt},
  };
  for (const auto& c : cases) {
    auto env = [&](const char* name) -> std::optional<std::string> {
      return std::string(name) == "HOME" ? c.home : std::nullopt;
    };
    auto account = [&]() -> std::optional<std::filesystem::path> {
      if (!c.account) return std::nullopt;
      return std::filesystem::path(*c.account);
    };
    auto got = platform::user_profile_dir(env, account);
    EXPECT_EQ(got ? std::optional(got->string()) : std::nullopt, c.expected) << c.label;
  }
}

// The password database as another reader of it sees this process's user.
TEST(AccountHomeDir, ThePasswordDatabaseEntryOfThisUser) {
  FILE* oracle = popen("/usr/bin/python3 -c 'import os, pwd; print(pwd.getpwuid(os.getuid()).pw_dir, end=\"\")'", "r");
  ASSERT_NE(oracle, nullptr);
  std::string expected;
  char chunk[256];
  while (std::size_t n = fread(chunk, 1, sizeof chunk, oracle)) expected.append(chunk, n);
  ASSERT_EQ(pclose(oracle), 0);
  ASSERT_TRUE(expected.starts_with('/')) << expected;
  EXPECT_EQ(platform::account_home_dir(), std::filesystem::path(expected));
}

TEST(ManualClock, StepsOnlyWhenTold) {
  platform::ManualClock clock(std::chrono::system_clock::time_point{std::chrono::seconds{100}});
  auto steady = clock.now_steady();
  EXPECT_EQ(clock.unix_seconds(), 100);
  clock.advance(std::chrono::milliseconds{1500});
  EXPECT_EQ(clock.unix_millis(), 101'500);
  EXPECT_EQ(clock.now_steady() - steady, std::chrono::milliseconds{1500});
  clock.step_system(std::chrono::hours{-1});
  EXPECT_EQ(clock.unix_seconds(), 101 - 3600);
  EXPECT_EQ(clock.now_steady() - steady, std::chrono::milliseconds{1500});
  // A sleep on a manual clock moves it on and returns at once.
  clock.sleep_for(std::chrono::minutes{10});
  EXPECT_EQ(clock.now_steady() - steady, std::chrono::milliseconds{601'500});
  EXPECT_EQ(clock.unix_millis(), (101 - 3600) * 1000 + 500 + 600'000);
}

// The one poll loop looks once without time, then after every sleep on the
// clock it is given; a sleep first runs the clock's hook, which is where a
// test holds the time until a real process has acted.
TEST(PollUntil, LooksAfterEverySleepOnTheClockUntilTheTimeoutPasses) {
  platform::ManualClock clock;
  int hooks = 0;
  clock.set_before_sleep([&] { ++hooks; });
  const auto start = clock.now_steady();
  int looks = 0;
  EXPECT_FALSE(platform::poll_until(clock, std::chrono::seconds{0}, std::chrono::milliseconds{50}, [&] {
    ++looks;
    return false;
  }));
  EXPECT_EQ(looks, 1);
  EXPECT_FALSE(platform::poll_until(clock, std::chrono::seconds{5}, std::chrono::milliseconds{50}, [&] {
    ++looks;
    return false;
  }));
  EXPECT_EQ(looks, 1 + 101);
  EXPECT_EQ(hooks, 100);
  EXPECT_EQ(clock.now_steady() - start, std::chrono::seconds{5});
  EXPECT_TRUE(platform::poll_until(clock, std::chrono::seconds{5}, std::chrono::milliseconds{50},
                                   [&] { return clock.now_steady() - start >= std::chrono::milliseconds{5'100}; }));
  EXPECT_EQ(clock.now_steady() - start, std::chrono::milliseconds{5'100});
}

}  // namespace
