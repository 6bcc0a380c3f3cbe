/*
 * Tests the location-count period: LocationUpdateStatus counts fixes in KLocationCountSDK and
 * stamps KLocationCountStartedDate at the first fix, and OrvaneLocationCount reports the period
 * through the rest double once its gates pass. A report first sets kLocationCountUpdating, then
 * sends the count with the period's start and end; reply() invokes that request's handler. Only
 * the exact success text rolls the period over, keeping fixes counted while the report was in
 * flight; any other reply leaves the period running. Each test restarts the books as a fresh
 * process would, which releases an in-flight mark left in the settings.
 */
#include <gtest/gtest.h>

#include <thread>

#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "foundation/ValueHelpers.hpp"
#include "pipeline/AppUtilisCount.hpp"
#include "pipeline/LocationUpdateStatus.hpp"
#include "pipeline/OrvaneLocationCount.hpp"
#include "pipeline/PipelineDoubles.hpp"
#include "pipeline/PipelineFixture.hpp"

namespace tarvolin {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The only reply text that rolls the period over; the same text without the full stop does not.
constexpr char kAccepted[] = "location count recorded successfully.";

class LocationCountTest : public testing::PipelineFixture {
 protected:
  void SetUp() override {
    PipelineFixture::SetUp();
    // Without the restart the books would carry one test's first-use state into the next.
    LocationUpdateStatus::restartForTesting();  // each test plays a process of its own
    SharedUtil::setDefaultBoolean(true, kLocationListenerSubscribe);
  }

  static LocationUpdateStatus& books() { return LocationUpdateStatus::shared(); }
  static OrvaneLocationCount& uploader() { return OrvaneLocationCount::sharedInstance(); }
  platform::Date now() const { return loop->now(); }
  static std::int64_t count() { return SharedUtil::getDefaultInteger(KLocationCountSDK); }
  bool has(const char* key) { return stored(key).has_value(); }
  std::size_t reports() const { return doubles.rest->countCalls().size(); }
  // Answers the latest count request with the given message, or with none to play an error.
  void reply(std::optional<std::string> message) {
    doubles.rest->countCalls().back().handler(std::move(message), std::nullopt);
  }

  testing::PipelineDoubles doubles;
};

TEST_F(LocationCountTest, TheFirstFixStartsThePeriodWhichReportsFromItsFourthMinute) {
  loop->advanceBy(10s);
  const auto first = now();
  books().addData();
  EXPECT_EQ(count(), 1);
  EXPECT_EQ(SharedUtil::getDefaultDate(KLocationCountStartedDate), first);
  loop->advanceBy(30s);
  books().addData();  // the start stays with the first fix
  EXPECT_EQ(count(), 2);
  EXPECT_EQ(SharedUtil::getDefaultDate(KLocationCountStartedDate), first);

  // 10 s + 30 s + 209 s puts the clock 239 s after the first fix, one second short of four
  // minutes.
  loop->advanceBy(209s);  // 239 s since the first fix
  uploader().updateLocationCount();
  EXPECT_EQ(reports(), 0u);
  // A refused gate never sets the in-flight mark.
  EXPECT_FALSE(SharedUtil::getDefaultBoolean(kLocationCountUpdating));
  loop->advanceBy(1s);
  uploader().updateLocationCount();
  ASSERT_EQ(reports(), 1u);
  EXPECT_TRUE(SharedUtil::getDefaultBoolean(kLocationCountUpdating));
}

TEST_F(LocationCountTest, ThePeriodCountsOnlyCompleteMinutesBeyondThree) {
  const struct Case {
    const char* name;
    std::optional<platform::Date> start;  // absent: no start stored
    bool old;
  } cases[] = {
      {"no start", std::nullopt, false},
      {"just now", now(), false},
      {"239 s", now() - 239s, false},
      {"240 s", now() - 240s, true},
      {"an hour", now() - 3600s, true},
      {"in the future", now() + 600s, false},
      // The settings file may hold any date; the earliest lies further back than a nanosecond
      // count reaches from now.
      {"the earliest date stored", platform::Date::min(), true},
      {"the latest date stored", platform::Date::max(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SharedUtil::removeKey(KLocationCountStartedDate);
    if (c.start) SharedUtil::setDefaultDate(*c.start, KLocationCountStartedDate);
    // The boundary is 240 s inclusive: 239 s is young, 240 s is old, and a start in the future or
    // at the latest date counts as young.
    EXPECT_EQ(AppUtilis::timeDifference(), c.old);
  }
}

// Each case fails one gate from a setup where all pass; only the subscription gate lets
// getUpdateLocationCount report while stopping updateLocationCount.
TEST_F(LocationCountTest, EachGateTestStopsTheReportAndChangesNothing) {
  const struct Case {
    const char* name;
    bool publisher = false;
    platform::Duration age = 300s;
    bool network = true;
    bool inFlight = false;
    bool subscribed = true;
    bool reportsFull;          // updateLocationCount
    bool reportsAfterCurrent;  // getUpdateLocationCount
  } cases[] = {
      {.name = "every test passes", .reportsFull = true, .reportsAfterCurrent = true},
      {.name = "publishing on",
       .publisher = true,
       .reportsFull = false,
       .reportsAfterCurrent = false},
      {.name = "period too young", .age = 239s, .reportsFull = false, .reportsAfterCurrent = false},
      {.name = "no network", .network = false, .reportsFull = false, .reportsAfterCurrent = false},
      {.name = "a report in flight",
       .inFlight = true,
       .reportsFull = false,
       .reportsAfterCurrent = false},
      {.name = "host not subscribed",
       .subscribed = false,
       .reportsFull = false,
       .reportsAfterCurrent = true},
  };
  // The first use releases any stale mark, so it must come before the cases set one or the
  // in-flight case would lose its mark.
  books().addData();  // the books' first use, which would release a stale mark
  for (const bool full : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (full ? ", full gate" : ", after a current location"));
      clearSettings();
      SharedUtil::setDefaultBoolean(c.publisher, KLocationPublisher);
      SharedUtil::setDefaultDate(now() - c.age, KLocationCountStartedDate);
      SharedUtil::setDefaultInteger(7, KLocationCountSDK);
      reachability->setConnection(c.network ? platform::ConnectionKind::Cellular
                                            : platform::ConnectionKind::None);
      if (c.inFlight) SharedUtil::setDefaultBoolean(true, kLocationCountUpdating);
      SharedUtil::setDefaultBoolean(c.subscribed, kLocationListenerSubscribe);
      const auto before = reports();

      full ? uploader().updateLocationCount() : uploader().getUpdateLocationCount();

      const bool reported = full ? c.reportsFull : c.reportsAfterCurrent;
      EXPECT_EQ(reports() - before, reported ? 1u : 0u);
      // The mark is set exactly when a report went out or one was already in flight.
      EXPECT_EQ(SharedUtil::getDefaultBoolean(kLocationCountUpdating), reported || c.inFlight);
      // Gates never touch the stored count of 7.
      EXPECT_EQ(count(), 7);
    }
  }
}

TEST_F(LocationCountTest, TheReportCarriesThePeriodAndIsMarkedInFlightFirst) {
  // An empty user id leaves user_id out of the body.
  for (const std::string user : {"user-1", ""}) {
    SCOPED_TRACE("user '" + user + "'");
    clearSettings();
    SharedUtil::setDefaultString(user, kUserId);
    SharedUtil::setDefaultBoolean(true, kLocationListenerSubscribe);
    const auto start = now();
    books().addData();
    books().addData();
    // 241 s passes the four-minute gate.
    loop->advanceBy(241s);
    uploader().updateLocationCount();
    // The mark was set before the request was made, not on its reply.
    EXPECT_TRUE(doubles.rest->countCalls().back().markedInFlight);
    const auto body = doubles.rest->countCalls().back().body;
    json expected = {{"type", "location_tracker"},
                     {"started_at", iso8601(start)},
                     {"ended_at", iso8601(now())},
                     {"count", 2}};
    if (!user.empty()) expected["user_id"] = user;
    EXPECT_EQ(json(body), expected);
    // Accepting clears the mark so the next iteration can report.
    reply(kAccepted);
  }
}

TEST_F(LocationCountTest, OnlyTheExactSuccessTextRollsThePeriodOver) {
  const struct Case {
    const char* name;
    int fixesInFlight;
    std::optional<std::string> reply;
    bool rolledOver;
  } cases[] = {
      {"accepted, nothing counted in flight", 0, kAccepted, true},
      {"accepted, three fixes counted in flight", 3, kAccepted, true},
      {"without the full stop", 3, "location count recorded successfully", false},
      {"another message", 2, "Unauthorized", false},
      {"no message (an error)", 1, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clearSettings();
    SharedUtil::setDefaultBoolean(true, kLocationListenerSubscribe);
    const auto start = now();
    for (int i = 0; i < 5; ++i) books().addData();
    loop->advanceBy(300s);
    uploader().updateLocationCount();
    // The report counts the five fixes made before it.
    ASSERT_EQ(doubles.rest->countCalls().back().body.at("count"), 5);

    loop->advanceBy(5s);
    const auto firstInFlight = now();
    for (int i = 0; i < c.fixesInFlight; ++i) {
      books().addData();
      loop->advanceBy(1s);
    }
    const auto replyAt = now();
    reply(c.reply);

    EXPECT_FALSE(has(kLocationCountUpdating));
    EXPECT_FALSE(has(KLocationCountSDKTemp));
    EXPECT_FALSE(has(KLocationCountStartedDateTemp));
    if (c.rolledOver) {
      // Every fix is reported once: the next period holds only those counted in flight.
      EXPECT_EQ(count(), c.fixesInFlight);
      // Three fixes counted at 305, 306 and 307 s stay as the new period with its start at 305 s;
      // with none the start is the reply's time.
      EXPECT_EQ(SharedUtil::getDefaultDate(KLocationCountStartedDate),
                c.fixesInFlight > 0 ? firstInFlight : replyAt);
    } else {
      // The period goes on and the next report covers all of it.
      EXPECT_EQ(count(), 5 + c.fixesInFlight);
      // Not rolled over: the start stays and the count has grown by the fixes made in flight.
      EXPECT_EQ(SharedUtil::getDefaultDate(KLocationCountStartedDate), start);
      uploader().updateLocationCount();
      // The next report covers the whole period, e.g. 5 + 3 = 8.
      EXPECT_EQ(doubles.rest->countCalls().back().body.at("count"), 5 + c.fixesInFlight);
      reply(kAccepted);
    }
  }
}

TEST_F(LocationCountTest, AMarkLeftByAnEarlierProcessIsReleasedAtFirstUse) {
  // A report was in flight when the process ended: its reply can never come.
  const auto start = now() - 600s;
  SharedUtil::setDefaultDate(start, KLocationCountStartedDate);
  SharedUtil::setDefaultInteger(9, KLocationCountSDK);
  SharedUtil::setDefaultBoolean(true, kLocationCountUpdating);
  SharedUtil::setDefaultInteger(2, KLocationCountSDKTemp);
  // The temp keys hold values from the earlier process's report in flight.
  SharedUtil::setDefaultDate(now() - 60s, KLocationCountStartedDateTemp);

  uploader().updateLocationCount();
  ASSERT_EQ(reports(), 1u);
  // After release the report carries the full count and original start; the temp values are
  // dropped.
  EXPECT_EQ(doubles.rest->countCalls().back().body.at("count"), 9);
  EXPECT_EQ(doubles.rest->countCalls().back().body.at("started_at"), iso8601(start));
  EXPECT_FALSE(has(KLocationCountSDKTemp));
  EXPECT_FALSE(has(KLocationCountStartedDateTemp));
}

TEST_F(LocationCountTest, FixesCountedWhileTheReplyRollsOverAreNeverLost) {
  books().addData();
  loop->advanceBy(300s);
  uploader().updateLocationCount();
  ASSERT_EQ(reports(), 1u);

  // Fixes keep arriving on several threads while the reply rolls the period over on another.
  constexpr int kThreads = 4;
  constexpr int kFixesEach = 250;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([] {
      // 4 × 250 = 1000 fixes race the rollover.
      for (int i = 0; i < kFixesEach; ++i) LocationUpdateStatus::shared().addData();
    });
  }
  std::thread replying([&] { reply(kAccepted); });
  for (auto& thread : threads) thread.join();
  replying.join();

  // The flight's report carried the first fix; every later one is in the new period.
  EXPECT_EQ(count(), kThreads * kFixesEach);
}

}  // namespace
}  // namespace tarvolin
