// How the reaper classifies an end and counts crashes.
#include "supervision/reaper.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log/log.hpp"
#include "support/installed_channel.hpp"
#include "support/real_services.hpp"
#include "support/temp_dir.hpp"

namespace launcher_core::supervision {
namespace {

// Cases are checked in rule order. A requested stop wins even over a timeout. A timeout beats a
// nonzero code. A nonzero or missing code is a crash. A zero code is stopped once readiness was
// confirmed and failed before that.
TEST(ClassifyExit, FirstRuleThatApplies) {
  const struct {
    WaitResult wait;
    bool stop_requested, timed_out, ready;
    ExitOutcome outcome;
  } cases[] = {
      {1, true, false, false, ExitOutcome::stopped},  // forced end of a stop
      {std::nullopt, true, true, true, ExitOutcome::stopped},
      {1, false, true, false, ExitOutcome::timeout},
      {3, false, false, true, ExitOutcome::crashed},
      {std::nullopt, false, false, true, ExitOutcome::crashed},  // the wait failed
      {std::nullopt, false, false, false, ExitOutcome::crashed},
      {-1073741819, false, false, false, ExitOutcome::crashed},
      {0, false, false, true, ExitOutcome::stopped},
      {0, false, false, false, ExitOutcome::failed},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_exit(c.wait, c.stop_requested, c.timed_out, c.ready), c.outcome)
        << optional_code_text(c.wait) << c.stop_requested << c.timed_out << c.ready;
  }
}

// An exited client keeps its own code, while a signalled end reports 1 whatever the signal was.
TEST(ExitCodeOf, ASignalledClientReportsTheForcedEndCode) {
  EXPECT_EQ(exit_code_of({platform::ChildExit::Kind::exited, 3}), 3);
  EXPECT_EQ(exit_code_of({platform::ChildExit::Kind::exited, 0}), 0);
  EXPECT_EQ(exit_code_of({platform::ChildExit::Kind::signalled, 9}), 1);
  EXPECT_EQ(exit_code_of({platform::ChildExit::Kind::signalled, 11}), 1);
}

TEST(CrashAccounting, CountsAtTheInjectedTimeAndLogsTheOutcome) {
  // A 64-character digest. Only its first twelve characters appear in the quarantine line.
  const std::string digest = "0123456789abcdef" + std::string(48, '0');
  const struct {
    std::expected<CrashOutcome, protocol::CoreError> outcome;
    WaitResult wait;
    std::vector<std::string> logged;
  } cases[] = {
      {CrashCounted{2}, 3, {"crash 2 in window for g/c@7 (code Some(3))"}},
      {CrashCounted{1}, std::nullopt, {"crash 1 in window for g/c@7 (code None)"}},
      {CrashQuarantined{1'700'000'300}, -5, {"digest 0123456789ab for g/c quarantined until 1700000300 (crash loop)"}},
      {CrashIgnored{}, 3, {}},
      {std::unexpected(protocol::CoreError::Io{"record unreadable"}),
       3,
       {"crash accounting failed for inst-0a1b2c3d-x: io error: record unreadable"}}};
  for (const auto& c : cases) {
    auto sink = std::make_shared<log::CaptureSink>();
    auto previous = log::set_sink(sink);
    platform::ManualClock clock;  // 1,700,000,000 s since the epoch
    std::vector<std::string> calls;
    ReaperContext context{.services = tamctl_test::real_services_with(clock)};
    context.instance_id = "inst-0a1b2c3d-x";
    context.game = "g";
    context.channel = "c";
    context.version_digest = digest;
    context.generation = 7;
    context.accounting.record_crash = [&](std::string_view game, std::string_view channel, std::string_view d,
                                          std::uint64_t generation, std::uint64_t now) {
      calls.push_back(fmt::format("{} {} {} {} {}", game, channel, d == digest, generation, now));
      return c.outcome;
    };
    crash_accounting(context, c.wait);
    log::set_sink(previous);
    // Exactly one call per case, with "now" taken in seconds from the manual clock.
    EXPECT_EQ(calls, std::vector<std::string>{"g c true 7 1700000000"});
    std::vector<std::string> logged;
    for (const auto& record : sink->records()) {
      // Every line is a warning under one target. CrashIgnored logs nothing, and a failure is
      // logged with the instance id and the error text.
      EXPECT_EQ(record.level, log::Level::warn);
      EXPECT_EQ(record.target, "launcher_core::supervise");
      logged.push_back(record.message);
    }
    EXPECT_EQ(logged, c.logged);
  }
}

TEST(CrashAccounting, ThreeCrashesOfTheActiveGenerationQuarantineItsDigest) {
  tamctl_test::TempDir tmp;
  const std::string installs = tmp / "installs";
  auto g1 = tamctl_test::place_fixture_generation(installs, "tamsel", "live", 10, {{"game.jar", "one"}}, 1);
  auto g2 = tamctl_test::place_fixture_generation(installs, "tamsel", "live", 11, {{"game.jar", "two"}}, 2);
  install::ActivationRecord record;
  record.active = g2;
  record.previous_good = g1;
  record.known_good = g2;
  record.generation = 2;
  // Makes g2 the active generation 2, with g1 as the previous good one.
  tamctl_test::write_fixture_activation(installs, "tamsel", "live", record);
  auto store = install::install_store_open(installs, platform::posix_file_system(), platform::system_clock());

  auto sink = std::make_shared<log::CaptureSink>();
  auto previous = log::set_sink(sink);
  // The clock starts at 1000 s since the epoch.
  platform::ManualClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1'000)));
  ReaperContext context{.services = tamctl_test::real_services_with(clock)};
  context.accounting = install_accounting_over(store);
  context.instance_id = "inst-1";
  context.game = "tamsel";
  context.channel = "live";
  context.version_digest = g2.digest;
  context.generation = 2;
  // The advances add up, so the crashes fall at 1000, 1100 and 1300 s.
  for (int seconds : {0, 100, 200}) {
    clock.advance(std::chrono::seconds(seconds));
    crash_accounting(context, 3);
  }
  // A crash of a generation that is no longer active is not counted.
  crash_accounting(context, 3);
  log::set_sink(previous);

  std::vector<std::string> logged;
  for (const auto& entry : sink->records()) logged.push_back(entry.message);
  // The third crash, at 1300 s, is quarantined until 1600 and uses the twelve-character digest.
  // The fourth crash adds no line.
  EXPECT_EQ(logged,
            (std::vector<std::string>{
                "crash 1 in window for tamsel/live@2 (code Some(3))",
                "crash 2 in window for tamsel/live@2 (code Some(3))",
                fmt::format("digest {} for tamsel/live quarantined until 1600 (crash loop)", g2.digest.substr(0, 12)),
            }));
}

// short_digest keeps at most twelve characters and returns shorter input whole.
TEST(ShortDigest, FirstTwelveCharacters) {
  EXPECT_EQ(short_digest("0123456789abcdef"), "0123456789ab");
  EXPECT_EQ(short_digest("abc"), "abc");
}

}  // namespace
}  // namespace launcher_core::supervision
