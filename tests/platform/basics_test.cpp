#include <gtest/gtest.h>

#include <set>

#include "platform/clock.hpp"
#include "platform/host.hpp"
#include "platform/random.hpp"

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

}  // namespace
