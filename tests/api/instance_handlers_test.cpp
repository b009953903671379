// The launch and instance handlers against a fake supervisor: the profile
// check, the scale argument from the settings in force, and answers passed
// on unchanged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/fake_supervisor.hpp"
#include "api/handler_fixture.hpp"
#include "api/handlers.hpp"
#include "support/real_api_services.hpp"

namespace {

using namespace handler_test;
using launcher_core::protocol::CoreError;

// A data root whose production context gets its supervisor from a factory returning the shared
// FakeSupervisor, so a test can inspect the fake's recorded launches and calls after a handler
// runs. Members initialize in declaration order, so root and supervisor already exist when context
// is built from them; reordering the fields would hand the lambda or root.context() unconstructed
// members.
struct SupervisedRoot {
  DataRoot root;
  std::shared_ptr<FakeSupervisor> supervisor = std::make_shared<FakeSupervisor>();
  std::shared_ptr<api::CommandContext> context =
      root.context(api::DevMode::production, [s = supervisor](const api::CommandContext&) { return s; });

  // Replaces the game's whole per_game entry, under the state lock, with channels {"live"} and the
  // given scale. A nullopt stores an entry that exists but has no scale, which is different from
  // having no entry at all.
  void set_scale(const std::string& game, std::optional<double> scale) {
    root.state()->lock()->settings.per_game[game] = protocol::PerGameSettings{{"live"}, scale};
  }
};

// Builds the request from fixed values "tamsel", "live", "main" and "op-1", with the two trailing
// optionals empty. The launch test compares what the supervisor received against
// launch_request(passed), so the handler may change nothing but the extra arguments.
protocol::LaunchRequest launch_request(std::vector<std::string> extra_args) {
  return {"tamsel", "live", "main", std::move(extra_args), "op-1", std::nullopt, std::nullopt};
}

// The scale is printed in its shortest form that reads back to the same double and goes before the
// client's own arguments. For example 3.0 gives "--scale=3", and 0.1 + 0.2 gives
// "--scale=0.30000000000000004". With no scale, the arguments pass unchanged.
TEST(Launch, TheGamesScaleGoesInFrontOfTheClientsArguments) {
  const struct {
    const char* label;
    std::optional<double> scale;  // of tamsel; nullopt: no scale in its entry
    bool entry;                   // whether tamsel has a per_game entry at all
    std::vector<std::string> extra_args;
    std::vector<std::string> passed;
  } cases[] = {
      {"a fractional scale", 1.5, true, {"--a"}, {"--scale=1.5", "--a"}},
      {"a whole scale has no fraction", 3.0, true, {"--a"}, {"--scale=3", "--a"}},
      {"the shortest digits that read back", 1.25, true, {}, {"--scale=1.25"}},
      {"a scale with many digits", 0.1 + 0.2, true, {"x", "y"}, {"--scale=0.30000000000000004", "x", "y"}},
      {"an entry without a scale", std::nullopt, true, {"--a"}, {"--a"}},
      {"no entry for the game", std::nullopt, false, {"--a", "--b"}, {"--a", "--b"}},
  };
  // Each case gets a fresh SupervisedRoot, so the fake's launch list starts empty and exactly one
  // launch can be expected.
  for (const auto& c : cases) {
    SupervisedRoot s;
    // When entry is false, tamsel gets no per_game entry at all. This covers a path separate from
    // an entry whose scale is nullopt.
    if (c.entry) s.set_scale("tamsel", c.scale);
    s.set_scale("quon", 2.0);  // another game's scale is never applied
    auto launched = api::handle_launch(*s.context, launch_request(c.extra_args));
    // ASSERT inside the loop returns from the whole test, so a failure here skips the remaining
    // cases. The label names the case that failed.
    ASSERT_TRUE(launched) << c.label << ": " << launched.error().display();
    ASSERT_EQ(s.supervisor->launches.size(), 1u) << c.label;
    auto expected = launch_request(c.passed);
    EXPECT_EQ(s.supervisor->launches[0], expected) << c.label;
    // The fake's fixed answer must come back unchanged as the launch response.
    EXPECT_EQ(*launched,
              (protocol::LaunchResponse{"inst-1", "tamsel", "live", "main", 4242, "digest", 1700000000, "op-1"}))
        << c.label;
  }
}

// The profile must be 1 to 64 characters. It must start with a lowercase ASCII letter or digit,
// and after that only lowercase letters, digits, '_' and '-' are allowed. The id goes between
// "profile id " and ':', so an empty id gives "profile id : is empty".
TEST(Launch, ABadProfileIsRefusedBeforeTheSupervisorIsAsked) {
  const struct {
    std::string profile;
    std::string message;
  } cases[] = {
      {"", "profile id : is empty"},
      {std::string(65, 'a'), "profile id " + std::string(65, 'a') + ": exceeds 64 characters"},
      {"Main", "profile id Main: must start with a lowercase ASCII letter or digit"},
      {"_main", "profile id _main: must start with a lowercase ASCII letter or digit"},
      {"main.2", "profile id main.2: contains invalid characters (lowercase ASCII letters, digits, '_' and '-' only)"},
      {"ma/in", "profile id ma/in: contains invalid characters (lowercase ASCII letters, digits, '_' and '-' only)"},
  };
  for (const auto& c : cases) {
    SupervisedRoot s;
    auto request = launch_request({});
    request.profile = c.profile;
    EXPECT_EQ(api::handle_launch(*s.context, request).error(),
              CoreError(CoreError::InvalidArgument{"launch", c.message}))
        << c.profile;
    // An empty call list shows that validation refused the request before the supervisor was
    // reached.
    EXPECT_TRUE(s.supervisor->calls.empty()) << c.profile;
  }
  // This is the boundary case: exactly 64 characters are accepted, one more than the 65-character
  // case refused above.
  SupervisedRoot s;
  auto request = launch_request({});
  request.profile = std::string(64, 'z');
  EXPECT_TRUE(api::handle_launch(*s.context, request)) << "64 bytes pass";
}

TEST(InstanceHandlers, StopFocusAndListPassTheSupervisorsAnswersOn) {
  SupervisedRoot s;
  s.supervisor->instances["inst-a"] = {"inst-a", "tamsel", "live", "main", 11, "running", "d1", std::nullopt};
  s.supervisor->instances["inst-b"] = {"inst-b", "quon", "live", "main", 12, "running", "d2", std::nullopt};
  auto& context = *s.context;

  // The answers for a known instance are passed on as the fake gave them. An unknown id becomes
  // NotFound for "instance".
  EXPECT_EQ(*api::handle_stop_instance(context, {"inst-a", true}), (protocol::StopInstanceResponse{"inst-a", true, 0}));
  EXPECT_EQ(api::handle_stop_instance(context, {"inst-x", false}).error(),
            CoreError(CoreError::NotFound{"instance", "inst-x"}));
  EXPECT_EQ(*api::handle_focus_instance(context, {"inst-b"}), (protocol::FocusInstanceResponse{"inst-b", false}));
  EXPECT_EQ(api::handle_focus_instance(context, {"inst-y"}).error(),
            CoreError(CoreError::NotFound{"instance", "inst-y"}));
  // A game filter of "quon" returns only inst-b, and an empty filter returns both instances.
  EXPECT_EQ(api::handle_list_instances(context, {std::string("quon")})->instances,
            std::vector{s.supervisor->instances["inst-b"]});
  EXPECT_EQ(api::handle_list_instances(context, {})->instances.size(), 2u);
  // The fake records every call in order. A stop's true flag is recorded as "force" and false as
  // "graceful", and a list without a game filter is recorded as "list *".
  EXPECT_EQ(s.supervisor->calls, (std::vector<std::string>{"stop inst-a force", "stop inst-x graceful", "focus inst-b",
                                                           "focus inst-y", "list quon", "list *"}));
}

TEST(InstanceHandlers, TheSupervisorIsBuiltOnceAndTheRealOneAnswersForItsRoot) {
  DataRoot root;
  int built = 0;
  auto fake = std::make_shared<FakeSupervisor>();
  // The factory counts how often it is invoked. Capturing built and fake by reference works
  // because the context is used only inside this test.
  auto context = root.context(api::DevMode::production, [&](const api::CommandContext&) {
    ++built;
    return fake;
  });
  (void)api::handle_list_instances(*context, {});
  (void)api::handle_focus_instance(*context, {"x"});
  // Two handler calls built the supervisor once, so the context keeps the first supervisor it
  // builds.
  EXPECT_EQ(built, 1);

  // The real supervisor of a root without instances.
  auto unbuilt = root.context();
  EXPECT_EQ(api::handle_stop_instance(*unbuilt, {"i", false}).error(), CoreError(CoreError::NotFound{"instance", "i"}));
  EXPECT_EQ(api::handle_focus_instance(*unbuilt, {"i"}).error(), CoreError(CoreError::NotFound{"instance", "i"}));
  // Listing with no instances gives an empty list, not an error.
  EXPECT_EQ(api::handle_list_instances(*unbuilt, {})->instances, std::vector<protocol::InstanceSummary>{});

  // The real supervisor launches: on a root with nothing installed it
  // finds no generation to start.
  EXPECT_EQ(api::handle_launch(*unbuilt, launch_request({})).error(),
            CoreError(CoreError::NotFound{"installed-generation", "tamsel/live"}));

  // A config holding only services has no data root, so it is refused with "data dir not
  // configured". Once root is set, the missing owner state is refused next.
  api::ContextConfig bare{tamctl_test::real_api_services()};
  EXPECT_EQ(api::handle_list_instances(*api::CommandContext::create(bare), {}).error(),
            CoreError(CoreError::Io{"data dir not configured"}));
  bare.root = root.path();
  EXPECT_EQ(api::handle_stop_instance(*api::CommandContext::create(bare), {"i", false}).error(),
            CoreError(CoreError::Io{"owner state not configured"}));
}

}  // namespace
