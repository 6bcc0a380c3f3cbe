/*
 * Tests the host runtime pieces: HostApplication lifecycle notifications and background tasks,
 * NotificationCenter delivery, Deployment loading from a JSON file and TARVOLIN_* variables, the
 * Environment's replaceable services, Location formatting and coordinate checks, and conversion of
 * dates to and from outside times. Lifecycle tests install a virtual loop so queued work runs only
 * when runUntilIdle is called. Console output is checked through a capturing console installed
 * into the environment.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/Environment.hpp"
#include "platform/storage/Files.hpp"
#include "support/CapturingConsole.hpp"
#include "support/OwnNotificationCenter.hpp"
#include "support/VirtualLoop.hpp"
#include "tarvolin/Location.hpp"

namespace tarvolin::platform {
namespace {

using namespace std::chrono_literals;

TEST(HostApplication, LifecycleSetsTheStateThenPostsOnTheMainQueue) {
  testing::OwnNotificationCenter center;
  auto loop = testing::installVirtualLoop();
  auto& env = Environment::current();
  HostApplication app("org.example.host", "2.4");
  std::vector<std::pair<std::string, ApplicationState>> seen;
  for (const char* name :
       {kApplicationDidEnterBackgroundNotification, kApplicationWillEnterForegroundNotification,
        kApplicationWillTerminateNotification}) {
    // Records each notification's name together with the application state at the moment of
    // delivery, and checks that delivery happens on the loop.
    env.notificationCenter()->addObserver(name, nullptr, [&](const Notification& n) {
      EXPECT_TRUE(loop->isCurrent());
      seen.emplace_back(n.name, app.state());
    });
  }
  EXPECT_EQ(app.state(), ApplicationState::Active);
  // The state changes at once, but the notification is only queued, so nothing has been seen until
  // the loop runs.
  app.enterBackground();
  EXPECT_EQ(app.state(), ApplicationState::Background);
  EXPECT_TRUE(seen.empty());
  loop->runUntilIdle();
  app.enterForeground();
  loop->runUntilIdle();
  app.terminate();
  loop->runUntilIdle();
  // Each state is read when its notification is delivered, after the loop has run, not when the
  // lifecycle call returned.
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, ApplicationState>>{
                      {kApplicationDidEnterBackgroundNotification, ApplicationState::Background},
                      {kApplicationWillEnterForegroundNotification, ApplicationState::Inactive},
                      {kApplicationWillTerminateNotification, ApplicationState::Active}}));
  EXPECT_EQ(app.bundleIdentifier(), "org.example.host");
  EXPECT_EQ(app.bundleShortVersion(), "2.4");
}

TEST(HostApplication, BackgroundTasksEndOrExpireOnce) {
  auto loop = testing::installVirtualLoop();
  HostApplication app("id", "1");
  int expired = 0;
  const auto a = app.beginBackgroundTask("a", [&] { ++expired; });
  const auto b = app.beginBackgroundTask("b", [&] { ++expired; });
  EXPECT_NE(a, kInvalidBackgroundTask);
  EXPECT_NE(a, b);
  app.endBackgroundTask(a);
  // Ending an unknown or invalid id is ignored and does not disturb task b.
  app.endBackgroundTask(kInvalidBackgroundTask);
  EXPECT_EQ(app.openTasks(), std::vector<BackgroundTaskId>{b});
  // expire returns true only for a task that is still open, and only once.
  EXPECT_FALSE(app.expire(a));
  EXPECT_TRUE(app.expire(b));
  EXPECT_FALSE(app.expire(b));
  // The expiration handler is queued, not run inline; it runs once when the loop runs.
  EXPECT_EQ(expired, 0);
  loop->runUntilIdle();
  EXPECT_EQ(expired, 1);
  EXPECT_TRUE(app.openTasks().empty());
}

TEST(NotificationCenter, FiltersBySenderAndRunsInline) {
  NotificationCenter center;
  int a = 0, b = 0, any = 0;
  // Both senders hold 0, but filtering goes by address, so they count as different senders.
  const int senderA = 0, senderB = 0;
  center.addObserver("n", &senderA, [&](const Notification&) { ++a; });
  center.addObserver("n", &senderB, [&](const Notification&) { ++b; });
  const auto anyId = center.addObserver("n", nullptr, [&](const Notification&) { ++any; });
  // Delivery is inline: the counters change during post, with no loop involved.
  center.post("n", &senderA);
  center.post("other", &senderA);
  EXPECT_EQ(std::tuple(a, b, any), std::tuple(1, 0, 1));
  center.removeObserver(anyId);
  center.post("n", &senderB);
  EXPECT_EQ(std::tuple(a, b, any), std::tuple(1, 1, 1));
}

TEST(Deployment, FileValuesDefaultsAndEnvironmentOverride) {
  auto& env = Environment::current();
  const auto root = env.sandbox()->root();
  // caFile is given a number, so it must be treated as absent rather than converted to text.
  ASSERT_TRUE(writeFileAtomically(root / "deployment.json",
                                  R"({"testBaseUrl": "http://127.0.0.1:1", "caFile": 5})"));
  // A camelCase key becomes TARVOLIN_ followed by the key in upper snake case.
  EXPECT_EQ(Deployment::environmentName("productionBaseUrl"), "TARVOLIN_PRODUCTION_BASE_URL");
  ::setenv("TARVOLIN_TOKEN_VALUE", "from-env", 1);
  // The variable is set only around load, so the later value check shows load reads the variable
  // itself and the environment wins over the defaults.
  auto deployment = Deployment::load(root);
  ::unsetenv("TARVOLIN_TOKEN_VALUE");
  EXPECT_EQ(deployment->testBaseUrl(), "http://127.0.0.1:1");
  EXPECT_EQ(deployment->productionBaseUrl(), "https://api.tarvolin.example");
  EXPECT_FALSE(deployment->caFile());  // not a text
  EXPECT_EQ(deployment->value("tokenValue"), "from-env");
}

// Said when requests first go to the default backend: the caller asks.
TEST(Deployment, WithNoFileAndNoVariableTheConsoleSaysNoBackendIsConfiguredAndWhereItLooked) {
  auto& env = Environment::current();
  const auto root = env.sandbox()->root();
  const auto file = root / "deployment.json";
  const std::string unconfigured = "Tarvolin: no backend is configured: no " + file.string() +
                                   " and no TARVOLIN_* variables (TARVOLIN_PRODUCTION_BASE_URL "
                                   "and the like)";
  const struct {
    const char* name;
    const char* fileText;  // nullptr: no file
    const char* variable;  // nullptr: none
    std::vector<std::string> lines;
  } cases[] = {
      {"neither", nullptr, nullptr, {unconfigured}},
      {"a file", R"({"iotEndpoint": "http://127.0.0.1:1/"})", nullptr, {}},
      {"a variable", nullptr, "TARVOLIN_IOT_ENDPOINT", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no file; a variable is set only for the load itself.
    std::filesystem::remove(file);
    if (c.fileText) {
      ASSERT_TRUE(writeFileAtomically(file, c.fileText));
    }
    if (c.variable) ::setenv(c.variable, "http://127.0.0.1:1/", 1);
    auto console = testing::installCapturingConsole();
    const auto deployment = Deployment::load(root);
    if (c.variable) ::unsetenv(c.variable);
    // Loading says nothing; the message comes only from sayWhenUnconfigured.
    EXPECT_TRUE(console->lines().empty());
    // Called twice, yet the expected lines hold at most one message.
    for (int i = 0; i < 2; ++i) deployment->sayWhenUnconfigured();
    EXPECT_EQ(console->lines(), c.lines);
  }
  std::filesystem::remove(file);
}

TEST(Environment, ReplacedStandInsAreHandedOut) {
  auto& env = Environment::current();
  auto console = testing::installCapturingConsole();
  env.console()->printLine("hello");
  EXPECT_EQ(console->lines(), std::vector<std::string>{"hello"});
  const auto motion = std::make_shared<MotionAuthorization>();
  // The environment hands out the object it was given, so a status set through env.motion() shows
  // on the local pointer.
  env.setMotion(motion);
  EXPECT_EQ(env.motion()->status(), MotionAuthorizationStatus::NotDetermined);
  env.motion()->setStatus(MotionAuthorizationStatus::Authorized);
  EXPECT_EQ(motion->status(), MotionAuthorizationStatus::Authorized);
  env.setMotion(nullptr);  // the next user gets one of the environment's making
  // Without one set, the sandbox is made where TARVOLIN_HOME says.
  env.setSandbox(nullptr);
  EXPECT_EQ(env.sandbox()->root(), std::filesystem::path(std::getenv("TARVOLIN_HOME")));
}

TEST(Location, DescriptionAndValidity) {
  // Description shows 5.0 as the accuracy, 90.0 as the course and 1.2 as the speed.
  const Location fix({52.52, -13.405}, 34.0, 5.0, 3.0, 90.0, 1.2,
                     Location::Timestamp(std::chrono::milliseconds(1'765'000'000'123)));
  EXPECT_EQ(fix.description(),
            "<+52.52000000,-13.40500000> +/- 5.00m (speed 1.20 mps / course 90.00) @ "
            "2025-12-06T05:46:40.123Z");
  // The shorter constructor takes no speed, and speed() then reports -1.0.
  EXPECT_EQ(Location({1, 2}, 0, 1, 1, Location::Timestamp{}).speed(), -1.0);
  // Latitude ±90 and longitude ±180 are still valid; anything past them, or NaN, is not.
  EXPECT_TRUE(LocationCoordinate2DIsValid({90, -180}));
  EXPECT_FALSE(LocationCoordinate2DIsValid({90.1, 0}));
  EXPECT_FALSE(LocationCoordinate2DIsValid({0, 180.5}));
  EXPECT_FALSE(LocationCoordinate2DIsValid({std::nan(""), 0}));
}

TEST(Clock, Iso8601IsUtcWithFlooredMilliseconds) {
  // 999,999,999 ns is floored to .999 rather than rounded up into the next second.
  EXPECT_EQ(iso8601(Date(std::chrono::nanoseconds(1'765'000'000'999'999'999))),
            "2025-12-06T05:46:40.999Z");
  // Flooring also holds before the epoch: -1 ms gives the previous second's .999, not .000.
  EXPECT_EQ(iso8601(Date(std::chrono::milliseconds(-1))), "1969-12-31T23:59:59.999Z");
  // A leap day, and the ends of what a date holds.
  EXPECT_EQ(iso8601(Date(std::chrono::milliseconds(951'782'400'007))), "2000-02-29T00:00:00.007Z");
  EXPECT_EQ(iso8601(Date::max()), "2262-04-11T23:47:16.854Z");
  EXPECT_EQ(iso8601(Date::min()), "1677-09-21T00:12:43.145Z");
}

// Outside times either land on their own moment or are refused, right up to the ends of what a
// date holds.
TEST(Clock, OutsideTimesKeepTheirMomentOrAreRefused) {
  using std::chrono::nanoseconds;
  using std::chrono::seconds;
  using std::chrono::sys_seconds;
  const sys_seconds last(seconds(9'223'372'036));    // 2262-04-11T23:47:16Z
  const sys_seconds first(seconds(-9'223'372'037));  // 1677-09-21T00:12:43Z
  const struct {
    sys_seconds whole;
    nanoseconds fraction;
    std::optional<Date> date;
  } parts[] = {
      {sys_seconds(seconds(1)), 250ms, Date(1250ms)},
      {last, nanoseconds(854'775'807), Date::max()},
      {last, nanoseconds(854'775'808), std::nullopt},
      {last + 1s, 0ns, std::nullopt},
      {first, nanoseconds(145'224'192), Date::min()},
      {first, nanoseconds(145'224'191), std::nullopt},
      {first - 1s, nanoseconds(999'999'999), std::nullopt},
      {sys_seconds(seconds(1)), -1ns, std::nullopt},  // a fraction is under a second
      {sys_seconds(seconds(1)), 1s, std::nullopt},
  };
  for (const auto& c : parts) {
    EXPECT_EQ(dateFrom(c.whole, c.fraction), c.date) << c.whole.time_since_epoch().count();
  }

  const std::pair<double, std::optional<Date>> unix[] = {
      {0.0, Date()},
      {1767225600.5, Date(1'767'225'600'500ms)},
      {-0.25, Date(-250ms)},
      {10'413'792'000.0, std::nullopt},                 // 2300-01-01
      {-9'223'372'036.75, Date(-9'223'372'036'750ms)},  // late in the first, partial second
      {-9'223'372'036.875, std::nullopt},
      {-1e10, std::nullopt},
      {std::nan(""), std::nullopt},
      {HUGE_VAL, std::nullopt},
  };
  for (const auto& [value, date] : unix) EXPECT_EQ(dateFromUnixSeconds(value), date) << value;
}

}  // namespace
}  // namespace tarvolin::platform
