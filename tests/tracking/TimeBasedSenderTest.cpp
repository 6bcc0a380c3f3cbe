// The time-based sender on its own: which position goes and when, by mode and flag, its one
// timer, background entry, failures with their background tasks, and the authorisation.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/SaveUtilis.hpp"
#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "tracking/CustomFixture.hpp"
#include "tracking/LocationUtilsFilter.hpp"

namespace tarvolin {
namespace {

using namespace std::chrono_literals;
using platform::AuthorizationStatus;
using testing::fixAt;
using testing::northOf;

using testing::kHere;

class TimeBasedSenderTest : public testing::CustomFixture {
 protected:
  LocationPtr fixNow(LocationCoordinate2D at = kHere) const {
    return std::make_shared<const Location>(fixAt(at, 5, now()));
  }

  platform::SimulatedLocationService::ManagerState managerState() const {
    return service->state(*sender->locManager()).value();
  }

  std::vector<std::string> consoleLinesLike(const std::string& text) const {
    std::vector<std::string> found;
    for (const auto& line : console->lines()) {
      if (line.find(text) != std::string::npos) found.push_back(line);
    }
    return found;
  }
};

TEST_F(TimeBasedSenderTest, ADueFixIsOneWhoseWholeSecondsSinceTheLastSendExceedTheInterval) {
  EXPECT_FALSE(sender->isItTime(now()));
  struct Case {
    std::int64_t interval;
    std::chrono::milliseconds elapsed;
    bool due;
  };
  const Case cases[] = {
      {60, 60'900ms, false}, {60, 61'000ms, true}, {60, 0ms, false},   {0, 999ms, false},
      {0, 1'000ms, true},    {-1, 0ms, true},      {-1, -500ms, true}, {-1, -1'000ms, false},
  };
  for (const auto& c : cases) {
    sender->start(c.interval);
    sender->sendLocationToServer(fixNow(), now());
    EXPECT_EQ(sender->isItTime(now() + c.elapsed), c.due)
        << c.interval << " after " << c.elapsed.count() << " ms";
  }
}

TEST_F(TimeBasedSenderTest, ASendGoesToTheRouterOnlyInCustomModeWithTrackingOnOtherwiseItStops) {
  struct Case {
    TarvolinTrackingMode mode;
    bool tracking;
    double metresMoved;  // in the 10 s since the stored last position
    std::string activity;
    int speed;
  };
  const Case cases[] = {
      {TarvolinTrackingMode::custom, true, 100, kMoving, 36},
      {TarvolinTrackingMode::custom, true, 0, kStationary, 0},
      {TarvolinTrackingMode::active, true, 100, "", 0},
      {TarvolinTrackingMode::custom, false, 100, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.metresMoved);
    router->calls.clear();
    LocationUtils::saveLocation(fixAt(kHere, 5, now() - 10s));
    SaveUtilis::saveTrackingOptions(c.mode);
    SharedUtil::setDefaultBoolean(c.tracking, kIsLocationTracking);
    sender->start(60);

    const auto sent = now();
    sender->sendLocationToServer(fixNow(northOf(kHere, c.metresMoved)), sent);
    EXPECT_EQ(sender->lastLocationDate(), sent);
    EXPECT_EQ(console->lines().back(), "1767225600.0 location sent to server");
    // What goes to the router becomes the last position; the next speed is measured from it.
    EXPECT_EQ(LocationUtils::getLastLocation().coordinate(),
              c.activity.empty() ? kHere : northOf(kHere, c.metresMoved));
    if (c.activity.empty()) {
      EXPECT_TRUE(router->calls.empty());
      EXPECT_FALSE(sender->running());
      EXPECT_FALSE(managerState().updatingLocation);
      EXPECT_EQ(managerState().delegate, nullptr);
      EXPECT_EQ(sender->update_interval(), 60);
      continue;
    }
    ASSERT_EQ(router->calls.size(), 1u);
    EXPECT_EQ(router->calls[0].activity, c.activity);
    EXPECT_EQ(router->calls[0].speed, c.speed);
    EXPECT_FALSE(router->calls[0].isManual);
    EXPECT_FALSE(router->calls[0].locationId || router->calls[0].recordedAt);
    EXPECT_TRUE(sender->running());
  }
}

// The tracker of the mode that replaced custom stores each fix before the sender hears it: the
// sender stands down at such a fix, when due, as it does at a hand-over, and keeps running while
// custom still tracks (the tick's repeat of the fix it sent). Each fix here is due.
TEST_F(TimeBasedSenderTest, AFixAnotherTrackerHandedOnAlreadyStopsASenderNoLongerWanted) {
  struct Case {
    TarvolinTrackingMode mode;
    bool tracking;
    bool runs;
  };
  const Case cases[] = {
      {TarvolinTrackingMode::passive, true, false},
      {TarvolinTrackingMode::custom, false, false},
      {TarvolinTrackingMode::custom, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode) * 10 + c.tracking);
    sender->start(60);
    loop->runUntilIdle();
    SaveUtilis::saveTrackingOptions(c.mode);
    SharedUtil::setDefaultBoolean(c.tracking, kIsLocationTracking);
    const auto fix = fixNow();
    LocationUtils::saveLocation(*fix);  // handed on already
    router->calls.clear();
    sender->didUpdateLocations(*sender->locManager(), {fix});
    EXPECT_EQ(sender->running(), c.runs);
    EXPECT_EQ(managerState().updatingLocation, c.runs);
    EXPECT_TRUE(router->calls.empty());
    loop->advanceBy(61s);
  }
}

TEST_F(TimeBasedSenderTest, StartSetsTheManagerUpAndASecondStartLeavesOneTimerOfItsPeriod) {
  service->setCachedLocation(fixNow());
  sender->start(30);
  sender->start(10);
  const auto state = managerState();
  EXPECT_EQ(state.delegate, sender.get());
  EXPECT_EQ(state.desiredAccuracy, platform::kLocationAccuracyBest);
  EXPECT_TRUE(state.allowsBackgroundLocationUpdates);
  EXPECT_TRUE(state.updatingLocation);
  EXPECT_EQ(sender->update_interval(), 10);
  EXPECT_EQ(loop->activeTimers(), 1u);

  // Each tick restarts the updates, which bring the cached fix again: it was sent at the start,
  // so it is not sent again however often it comes.
  loop->advanceBy(45s);
  EXPECT_EQ(sentAt(), std::vector<std::int64_t>{0});
  EXPECT_EQ(sender->lastLocationDate(), start);
}

TEST_F(TimeBasedSenderTest, AnIntervalOfZeroOrLessTicksEverySecondAndSendsEachFixOnce) {
  // One fix a second for ten seconds. Every tick (each second) restarts the updates, which bring
  // the latest fix again; with 0 a fix is due once a whole second has passed, below 0 every fix
  // is, the very first one included. Either way each fix fed goes once, and no fix twice.
  for (const std::int64_t interval : {0, -5}) {
    SCOPED_TRACE(interval);
    router->calls.clear();
    forgetLastPosition();
    service->setCachedLocation(nullptr);
    sender = std::make_shared<TimeBasedLocationManager>();
    sender->start(interval);
    EXPECT_EQ(loop->activeTimers(), 1u);
    const auto first = now();
    std::vector<std::int64_t> fed;
    for (std::int64_t second = 0; second < 10; ++second) {
      feed(northOf(kHere, 10.0 * static_cast<double>(second + 1)));
      fed.push_back(second);
      loop->advanceBy(1s);
    }
    std::vector<std::int64_t> sent;
    for (const auto& call : router->calls) {
      sent.push_back(
          std::chrono::duration_cast<std::chrono::seconds>(call.location->timestamp() - first)
              .count());
    }
    EXPECT_EQ(sent, fed);
    sender->stop();
    EXPECT_EQ(loop->activeTimers(), 0u);
  }
}

TEST_F(TimeBasedSenderTest, AStopKeepsTheTimeOfTheLastSendSoANewStartWaitsItOut) {
  sender->start(60);
  feed(kHere);
  ASSERT_EQ(sentAt(), std::vector<std::int64_t>{0});
  sender->stop();
  EXPECT_FALSE(sender->running());
  EXPECT_EQ(loop->activeTimers(), 0u);
  EXPECT_FALSE(managerState().updatingLocation);
  EXPECT_EQ(managerState().delegate, nullptr);

  loop->advanceBy(30s);
  sender->start(60);
  feed(northOf(kHere, 10));
  loop->advanceBy(30s);
  feed(northOf(kHere, 20));
  loop->advanceBy(1s);
  feed(northOf(kHere, 30));
  EXPECT_EQ(sentAt(), (std::vector<std::int64_t>{0, 61}));
}

// A sender another mode replaced stands down at the first due fix that mode hands on, and takes
// that fix's time as its last send, as a hand-over that finds custom off does; a fix not due yet
// leaves it running. A later custom start then waits its interval from the last send. With an
// interval of 60, a send at 0, one fix of the other mode at d, then the start and fixes at d+20,
// d+60 and d+61:
// - d = 50: 50 s after the send, not due: nothing is stamped, and the sender runs on. The fix at
//   70 is 70 s after the send, due: {0, 70}.
// - d = 65: due, stamped 65, and the sender stops. The fixes at 85 and 125 are 20 s and 60 s
//   after it, not due; the one at 126 is 61 s after it: {0, 126}.
TEST_F(TimeBasedSenderTest, AStandDownStampsTheSendTimeOnlyAtADueFix) {
  struct Case {
    std::chrono::seconds standDown;
    std::vector<std::int64_t> sent;
  };
  const Case cases[] = {{50s, {0, 70}}, {65s, {0, 126}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.standDown.count());
    sender = std::make_shared<TimeBasedLocationManager>();
    router->calls.clear();
    forgetLastPosition();
    start = now();
    SaveUtilis::saveTrackingOptions(TarvolinTrackingMode::custom);
    sender->start(60);
    feed(kHere);
    ASSERT_EQ(sentAt(), std::vector<std::int64_t>{0});

    loop->advanceBy(c.standDown);
    SaveUtilis::saveTrackingOptions(TarvolinTrackingMode::active);
    const auto other = fixAt(northOf(kHere, 10), 5, now());
    LocationUtils::saveLocation(other);  // the active tracker handed it on
    ASSERT_TRUE(service->feed(other));
    loop->runUntilIdle();
    EXPECT_EQ(sender->running(), c.standDown <= 60s);

    loop->advanceBy(20s);
    SaveUtilis::saveTrackingOptions(TarvolinTrackingMode::custom);
    sender->start(60);
    feed(northOf(kHere, 20));
    loop->advanceBy(40s);
    feed(northOf(kHere, 30));
    loop->advanceBy(1s);
    feed(northOf(kHere, 40));
    EXPECT_EQ(sentAt(), c.sent);
    sender->stop();
    loop->runUntilIdle();
  }
}

// The same with a fix every second, as the other mode hands them on: the sender runs on past the
// fixes not due and stands down at the first due one, 61 s after the send at 0, whenever the other
// mode took over; custom again from 70 on sends the first fix 61 s after that stamp, at 122.
TEST_F(TimeBasedSenderTest, AmongFixesEverySecondTheStandDownComesAtTheFirstDueOne) {
  for (const auto takeOver : {10s, 50s}) {
    SCOPED_TRACE(takeOver.count());
    sender = std::make_shared<TimeBasedLocationManager>();
    router->calls.clear();
    forgetLastPosition();
    service->setCachedLocation(nullptr);
    start = now();
    SaveUtilis::saveTrackingOptions(TarvolinTrackingMode::custom);
    sender->start(60);
    std::optional<platform::Date> stamped;
    for (std::int64_t second = 0; second <= 131; ++second) {
      const bool otherMode = second >= takeOver.count() && second < 70;
      if (second == takeOver.count()) {
        SaveUtilis::saveTrackingOptions(TarvolinTrackingMode::active);
      }
      if (second == 70) {
        stamped = sender->lastLocationDate();
        EXPECT_FALSE(sender->running());
        SaveUtilis::saveTrackingOptions(TarvolinTrackingMode::custom);
        sender->start(60);
      }
      const auto fix = fixAt(northOf(kHere, 10.0 * static_cast<double>(second)), 5, now());
      if (otherMode) LocationUtils::saveLocation(fix);  // the active tracker handed it on
      ASSERT_TRUE(service->feed(fix));
      loop->runUntilIdle();
      loop->advanceBy(1s);
    }
    EXPECT_EQ(sentAt(), (std::vector<std::int64_t>{0, 122}));
    EXPECT_EQ(stamped, start + 61s);
    sender->stop();
    loop->runUntilIdle();
  }
}

TEST_F(TimeBasedSenderTest, EnteringTheBackgroundRestartsTheTimerOnlyWhileRunning) {
  service->setCachedLocation(fixNow());
  sender->start(60);
  sender->start(60);  // still one registration
  loop->runUntilIdle();
  loop->advanceBy(30s);
  application->enterBackground();
  loop->runUntilIdle();
  EXPECT_EQ(consoleLinesLike("applicationEnterBackground").size(), 1u);
  EXPECT_EQ(loop->activeTimers(), 1u);
  // The period starts again at 30 s: the tick at 90 s brings the latest fix when it is due.
  service->setCachedLocation(fixNow(northOf(kHere, 10)));
  loop->advanceBy(70s);
  ASSERT_EQ(router->calls.size(), 2u);
  EXPECT_EQ(sender->lastLocationDate(), start + 90s);

  // A stopped sender stays stopped.
  sender->stop();
  application->enterBackground();
  loop->runUntilIdle();
  EXPECT_EQ(consoleLinesLike("applicationEnterBackground").size(), 2u);
  EXPECT_FALSE(sender->running());
  EXPECT_FALSE(managerState().updatingLocation);
  loop->advanceBy(200s);
  EXPECT_EQ(router->calls.size(), 2u);
}

TEST_F(TimeBasedSenderTest, AFailureOpensANewBackgroundTaskAndPausesTheUpdatesForAPeriod) {
  sender->start(60);
  loop->advanceBy(20s);
  service->fail(platform::kLocationErrorLocationUnknown);
  loop->runUntilIdle();
  const auto first = sender->currentBgTaskId();
  ASSERT_NE(first, platform::kInvalidBackgroundTask);
  EXPECT_EQ(application->openTasks(), std::vector<platform::BackgroundTaskId>{first});
  EXPECT_FALSE(managerState().updatingLocation);
  EXPECT_EQ(loop->activeTimers(), 1u);

  // The updates come back a full period after the failure, not at the old tick.
  loop->advanceBy(59s);
  EXPECT_FALSE(managerState().updatingLocation);
  loop->advanceBy(1s);
  EXPECT_TRUE(managerState().updatingLocation);

  // A second failure ends the first task; only the newest stays open.
  service->fail(platform::kLocationErrorLocationUnknown);
  loop->runUntilIdle();
  const auto second = sender->currentBgTaskId();
  EXPECT_NE(second, first);
  EXPECT_EQ(application->openTasks(), std::vector<platform::BackgroundTaskId>{second});

  // Its expiry ends it and says so.
  ASSERT_TRUE(application->expire(second));
  loop->runUntilIdle();
  EXPECT_EQ(console->lines().back(), "task expired: ");
  EXPECT_EQ(sender->currentBgTaskId(), platform::kInvalidBackgroundTask);
  EXPECT_TRUE(application->openTasks().empty());
}

TEST_F(TimeBasedSenderTest, WhileAccessIsRefusedEachTickFailsOnceInsteadOfSpinning) {
  sender->start(60);
  service->setAuthorization(AuthorizationStatus::Denied);
  loop->runUntilIdle();  // would never end if every failure restarted the updates
  EXPECT_FALSE(SharedUtil::getDefaultBoolean(kIsLocationTracking));
  EXPECT_EQ(application->openTasks().size(), 1u);
  const auto before = sender->currentBgTaskId();
  loop->advanceBy(60s);
  EXPECT_NE(sender->currentBgTaskId(), before);
  EXPECT_EQ(application->openTasks().size(), 1u);
  EXPECT_FALSE(managerState().updatingLocation);
}

TEST_F(TimeBasedSenderTest, TheAuthorisationIsLoggedAndSetsTheTrackingFlag) {
  sender->start(60);
  loop->runUntilIdle();
  const std::pair<AuthorizationStatus, bool> cases[] = {
      {AuthorizationStatus::AuthorizedWhenInUse, true}, {AuthorizationStatus::Denied, false},
      {AuthorizationStatus::AuthorizedAlways, true},    {AuthorizationStatus::Restricted, false},
      {AuthorizationStatus::NotDetermined, false},
  };
  for (const auto& [status, tracking] : cases) {
    SharedUtil::setDefaultBoolean(!tracking, kIsLocationTracking);
    sender->didChangeAuthorization(*sender->locManager(), status);
    EXPECT_EQ(testing::logMessages().back(),
              "Custom location permission:" + std::to_string(static_cast<int>(status)));
    EXPECT_EQ(SharedUtil::getDefaultBoolean(kIsLocationTracking), tracking);
  }
  EXPECT_TRUE(gps->reports.empty());

  // A grant turns tracking on only for a sender that runs: not once stopped, nor once another
  // mode is stored.
  for (const bool stopped : {true, false}) {
    SCOPED_TRACE(stopped ? "stopped" : "another mode stored");
    if (stopped) {
      sender->stop();
    } else {
      SaveUtilis::saveTrackingOptions(TarvolinTrackingMode::active);
    }
    SharedUtil::setDefaultBoolean(false, kIsLocationTracking);
    sender->didChangeAuthorization(*sender->locManager(), AuthorizationStatus::AuthorizedAlways);
    EXPECT_EQ(testing::logMessages().back(), "Custom location permission:3");
    EXPECT_FALSE(SharedUtil::getDefaultBoolean(kIsLocationTracking));
    sender->start(60);
    SaveUtilis::saveTrackingOptions(TarvolinTrackingMode::custom);
  }
}

}  // namespace
}  // namespace tarvolin
